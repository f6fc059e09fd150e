/*
 * Checks a view's layout against its buffer's length, mapping layout failures to core errors, for
 * views of one to three dimensions.
 */
#include "tarvex_webgpu/application/device_view.hpp"

#include "base/expected.hpp"
#include "tarvex_core/planning.hpp"

namespace tarvex_webgpu {

template <std::size_t D>
tarvex_core::Result<void> DeviceView<D>::validate() const {
    TRY_MAP(layout.validate(buffer.len), tarvex_core::planning::map_layout_err);
    return {};
}

template struct DeviceView<1>;
template struct DeviceView<2>;
template struct DeviceView<3>;

}  // namespace tarvex_webgpu
