// The extension module quorix_kova: initialisation, the KovaStore class and
// the PanicException class.
//
// The module is single-phase with no state of its own; it holds the class
// and __all__ = ["KovaStore"]. It is made once per process: a later import
// (also after removal from sys.modules) gets the same module object, and an
// import from a second interpreter is refused, because the class and the
// stores are shared process-wide.
#include <Python.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "errors.h"
#include "kova_object.h"
#include "method_table.h"
#include "py_ref.h"

namespace quorix::py {
namespace {

constexpr const char* kClassName = "KovaStore";

// The class doc is the constructor's text signature alone.
constexpr const char* kClassDoc = "KovaStore(db_path)\n--\n\n";

constexpr const char* kPanicDoc =
    "Raised when native code called from Python fails in a way it cannot recover from.\n\n"
    "Like SystemExit, it derives from BaseException, so that it normally propagates\n"
    "to the top and ends the interpreter instead of being caught by `except Exception`.";

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "quorix_kova",
    "Python module definition.",
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

PyObject* created_module = nullptr;
std::atomic<int64_t> owning_interpreter{-1};

PyTypeObject* create_type() {
  PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(kClassDoc)},
      {Py_tp_new, reinterpret_cast<void*>(kova_store_new)},
      {Py_tp_dealloc, reinterpret_cast<void*>(kova_store_release)},
      {Py_tp_methods, kova_store_method_defs()},
      {0, nullptr},
  };
  // No Py_TPFLAGS_BASETYPE: the class is final. No dict and no weak
  // reference slot.
  PyType_Spec spec = {
      "builtins.KovaStore",
      static_cast<int>(sizeof(KovaStoreObject)),
      0,
      Py_TPFLAGS_DEFAULT,
      slots,
  };
  return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
}

bool add_to_all(PyObject* module, const char* name) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return false;
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all) return false;
  }
  PyRef text = PyRef::steal(PyUnicode_FromString(name));
  if (!text || PyList_Append(all.get(), text.get()) < 0) return false;
  return PyObject_SetAttrString(module, "__all__", all.get()) == 0;
}

PyObject* initialise_module() {
  PyInterpreterState* interpreter = PyInterpreterState_Get();
  const int64_t id = PyInterpreterState_GetID(interpreter);
  if (id == -1) {
    if (!PyErr_Occurred()) {
      PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    }
    return nullptr;
  }
  int64_t expected = -1;
  if (!owning_interpreter.compare_exchange_strong(expected, id) && expected != id) {
    PyErr_SetString(PyExc_ImportError,
                    "quorix_kova does not support being imported in sub-interpreters");
    return nullptr;
  }
  if (created_module != nullptr) return Py_NewRef(created_module);

  PyRef module = PyRef::steal(PyModule_Create2(&module_def, PYTHON_API_VERSION));
  if (!module) return nullptr;
  PyTypeObject* type = kova_store_type();
  if (type == nullptr || !add_to_all(module.get(), kClassName) ||
      PyModule_AddObjectRef(module.get(), kClassName, reinterpret_cast<PyObject*>(type)) < 0) {
    return nullptr;
  }
  created_module = Py_NewRef(module.get());
  return module.release();
}

}  // namespace

PyObject* panic_exception_type() {
  static PyObject* panic = nullptr;
  if (panic == nullptr) {
    panic = PyErr_NewExceptionWithDoc("quorix_kova.PanicException", kPanicDoc,
                                      PyExc_BaseException, nullptr);
  }
  return panic;
}

PyTypeObject* kova_store_type() {
  static PyTypeObject* type = nullptr;
  if (type == nullptr) {
    type = create_type();
    if (type == nullptr) {
      PyErr_PrintEx(0);
      throw BindingFault{"failed to create type object for KovaStore"};
    }
  }
  return type;
}

PyObject* make_kova_store(Store&& store) {
  PyTypeObject* type = kova_store_type();
  PyObject* self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  auto* object = reinterpret_cast<KovaStoreObject*>(self);
  new (&object->store) Store(std::move(store));
  new (&object->borrow_flag) std::atomic<uintptr_t>(0);
  return self;
}

}  // namespace quorix::py

PyMODINIT_FUNC PyInit_quorix_kova() {
  return quorix::py::run_entry(quorix::py::initialise_module);
}
