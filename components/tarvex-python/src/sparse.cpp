// The class `SparseMatrix`, a CSR matrix on a device. It has no constructor (calling the class
// raises "cannot create 'builtins.SparseMatrix' instances"); its members and the sparse products
// are not part of this build yet, so the class is present with its name and doc only.
#include "tarvex_python/binding/classes.hpp"

namespace tarvex_python {

namespace {

using namespace binding;

struct PyCsrMatrix {
    static constexpr ClassId class_id = ClassId::SparseMatrix;
};

const RegisterClass sparse_matrix_class(ClassId::SparseMatrix, {
    .type_name = "builtins.SparseMatrix",
    .doc = "Python wrapper around a GPU-resident CSR matrix.",
    .basic_size = instance_size<PyCsrMatrix>(),
    .dealloc = &dealloc_instance<PyCsrMatrix>,
    .intrinsic_properties = {},
});

}  // namespace

}  // namespace tarvex_python
