// The registry behind DeviceEvents: callbacks carry a number, never a pointer, so a report that
// arrives after its sink is gone is dropped instead of touching freed memory.
#include "tarvex_webgpu/infrastructure/events.hpp"

#include <unordered_map>
#include <utility>

#include "infrastructure/fork_steps.hpp"

namespace tarvex_webgpu {

namespace {

std::string text_of(WGPUStringView view) {
    if (view.data == nullptr) return {};
    if (view.length == WGPU_STRLEN) return std::string(view.data);
    return std::string(view.data, view.length);
}

}  // namespace

struct EventsRegistry {
    std::mutex mutex;
    std::uint64_t next_id = 1;
    std::unordered_map<std::uint64_t, DeviceEvents*> sinks;

    static EventsRegistry& instance() {
        // Never destroyed: a device released during exit may still report its loss.
        static auto* registry = new EventsRegistry;
        return *registry;
    }

    // Runs `record` on the live sink numbered `id`; holding the registry lock keeps the sink
    // from being destroyed meanwhile.
    template <class Record>
    static void deliver(void* id, Record record) {
        EventsRegistry& registry = instance();
        std::lock_guard lock(registry.mutex);
        auto found = registry.sinks.find(reinterpret_cast<std::uintptr_t>(id));
        if (found == registry.sinks.end()) return;
        std::lock_guard state_lock(found->second->state_mutex_);
        record(*found->second);
    }

    static void on_uncaptured_error(WGPUDevice const*, WGPUErrorType, WGPUStringView message,
                                    void* id, void*) {
        deliver(id, [&](DeviceEvents& sink) {
            if (!sink.uncaptured_) sink.uncaptured_ = text_of(message);
        });
    }

    static void on_device_lost(WGPUDevice const*, WGPUDeviceLostReason reason,
                               WGPUStringView message, void* id, void*) {
        // Destroyed and CallbackCancelled come with our own release of the device: not a loss.
        if (reason == WGPUDeviceLostReason_Destroyed ||
            reason == WGPUDeviceLostReason_CallbackCancelled)
            return;
        deliver(id, [&](DeviceEvents& sink) {
            std::string text = text_of(message);
            sink.lost_ = text.empty() ? std::string("device lost") : "device lost: " + text;
        });
    }
};

// Held across fork (fork.cpp), so that a forked child, which acquires its own devices, never
// finds the registry locked by a parent thread it does not have.
void fork_steps::lock_events_registry() { EventsRegistry::instance().mutex.lock(); }
void fork_steps::unlock_events_registry() { EventsRegistry::instance().mutex.unlock(); }

std::shared_ptr<DeviceEvents> DeviceEvents::create() {
    EventsRegistry& registry = EventsRegistry::instance();
    std::lock_guard lock(registry.mutex);
    std::shared_ptr<DeviceEvents> sink(new DeviceEvents(registry.next_id++));
    registry.sinks.emplace(sink->id_, sink.get());
    return sink;
}

DeviceEvents::~DeviceEvents() {
    EventsRegistry& registry = EventsRegistry::instance();
    std::lock_guard lock(registry.mutex);
    registry.sinks.erase(id_);
}

WGPUUncapturedErrorCallbackInfo DeviceEvents::uncaptured_error_callback() const {
    WGPUUncapturedErrorCallbackInfo info = WGPU_UNCAPTURED_ERROR_CALLBACK_INFO_INIT;
    info.callback = &EventsRegistry::on_uncaptured_error;
    info.userdata1 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(id_));
    return info;
}

WGPUDeviceLostCallbackInfo DeviceEvents::device_lost_callback() const {
    WGPUDeviceLostCallbackInfo info = WGPU_DEVICE_LOST_CALLBACK_INFO_INIT;
    info.mode = WGPUCallbackMode_AllowSpontaneous;
    info.callback = &EventsRegistry::on_device_lost;
    info.userdata1 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(id_));
    return info;
}

std::optional<std::string> DeviceEvents::lost() const {
    std::lock_guard lock(state_mutex_);
    return lost_;
}

std::optional<std::string> DeviceEvents::take_uncaptured_error() {
    std::lock_guard lock(state_mutex_);
    return std::exchange(uncaptured_, std::nullopt);
}

}  // namespace tarvex_webgpu
