#include "tarvex_python/binding/classes.hpp"

#include <array>
#include <optional>
#include <vector>

#include "base/expected.hpp"
#include "base/fatal.hpp"
#include "base/text.hpp"

namespace tarvex_python::binding {

namespace {

struct ClassRecord {
    std::optional<ClassDefinition> definition;
    std::vector<MethodTable> tables;
    PyTypeObject* type = nullptr;  // never released: the type lives as long as the process
};

// Function-local, so registration constructors of any file may run before this file's statics.
ClassRecord& record(ClassId id) {
    static std::array<ClassRecord, 3> records;
    return records[static_cast<std::size_t>(id)];
}

// Appends the rows of each table and then the sentinel row that CPython expects.
template <class Row, class Select>
std::span<Row> joined(std::span<const Row> intrinsic, const std::vector<MethodTable>& tables,
                      Select select) {
    // Leaked on purpose: the type points into these rows for the rest of the process.
    auto* rows = new std::vector<Row>(intrinsic.begin(), intrinsic.end());
    for (const MethodTable& table : tables) {
        for (const Row& row : select(table)) rows->push_back(row);
    }
    rows->push_back(Row{});
    return *rows;
}

PyResult<PyTypeObject*> build_type(ClassId id) {
    ClassRecord& rec = record(id);
    base::fatal_unless(rec.definition.has_value(), "class used without a definition");
    const ClassDefinition& def = *rec.definition;

    std::span<PyMethodDef> methods =
        joined<PyMethodDef>({}, rec.tables, [](const MethodTable& t) { return t.methods; });
    std::span<PyGetSetDef> properties = joined<PyGetSetDef>(
        def.intrinsic_properties, rec.tables, [](const MethodTable& t) { return t.properties; });

    std::vector<PyType_Slot> slots = {
        {Py_tp_doc, const_cast<char*>(def.constructor.doc)},
        {Py_tp_dealloc, reinterpret_cast<void*>(def.dealloc)},
        {Py_tp_methods, methods.data()},
        {Py_tp_getset, properties.data()},
    };
    const bool has_constructor = def.constructor.entry != nullptr;
    if (has_constructor)
        slots.push_back({Py_tp_new, reinterpret_cast<void*>(def.constructor.entry)});
    for (const MethodTable& table : rec.tables) {
        for (const PyType_Slot& slot : table.slots) slots.push_back(slot);
    }
    slots.push_back({0, nullptr});

    PyType_Spec spec = {
        def.type_name,
        static_cast<int>(def.basic_size),
        0,
        // Not a base type and no garbage-collector participation; a class without a
        // constructor refuses instantiation with "cannot create '<type name>' instances".
        static_cast<unsigned int>(Py_TPFLAGS_DEFAULT |
                                  (has_constructor ? 0UL : Py_TPFLAGS_DISALLOW_INSTANTIATION)),
        slots.data(),
    };
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) return raised();
    return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace

RegisterClass::RegisterClass(ClassId id, const ClassDefinition& definition) {
    record(id).definition = definition;
}

RegisterMethodTable::RegisterMethodTable(ClassId id, const MethodTable& table) {
    record(id).tables.push_back(table);
}

PyResult<PyTypeObject*> class_type(ClassId id) {
    ClassRecord& rec = record(id);
    if (rec.type == nullptr) {
        rec.type = TRY(build_type(id));
    }
    return rec.type;
}

std::string_view class_name(ClassId id) {
    switch (id) {
        case ClassId::Device: return "Device";
        case ClassId::Array: return "Array";
        case ClassId::SparseMatrix: return "SparseMatrix";
    }
    base::fatal("unknown class id");
}

std::unexpected<Raised> raise_not_instance(PyObject* object, std::string_view class_name) {
    if (object == Py_None) {
        return raise(PyExc_TypeError,
                     base::cat("'None' is not an instance of '", class_name, '\''));
    }
    PyRef qualified = PyRef::steal(
        PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__"));
    const char* type_name = qualified ? PyUnicode_AsUTF8(qualified.get()) : nullptr;
    if (type_name == nullptr) return raised();
    return raise(PyExc_TypeError, base::cat('\'', std::string_view(type_name),
                                            "' object is not an instance of '", class_name, '\''));
}

}  // namespace tarvex_python::binding
