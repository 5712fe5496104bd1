/*
 * Converts Python values to the C++ argument kinds and holds ArgReader's out-of-line members. Each
 * converter returns false with an exception set, and ArgReader then calls name_failure to put the
 * parameter name in front of a TypeError. A slot the binder left null is resolved from the
 * parameter's default. given_or_none turns a None default into Py_None, and any other default kind
 * throws BindingFault. A view from to_text points into the str's UTF-8 buffer, so it lasts only as
 * long as that bound str.
 */
#include "arg_convert.h"

#include <cstring>
#include <utility>

#include "borrow.h"
#include "errors.h"
#include "py_ref.h"

namespace quorix::py {

void set_cannot_convert(PyObject* value, const char* target) {
  PyRef type_name = PyRef::steal(PyType_GetQualName(Py_TYPE(value)));
  // If the qualname lookup fails, its own exception stays set instead.
  if (!type_name) return;
  PyErr_Format(PyExc_TypeError, "'%U' object cannot be converted to '%s'", type_name.get(),
               target);
}

KovaStoreObject* as_kova_store(PyObject* self) {
  if (!PyObject_TypeCheck(self, kova_store_type())) {
    set_cannot_convert(self, "KovaStore");
    return nullptr;
  }
  return reinterpret_cast<KovaStoreObject*>(self);
}

bool to_text(PyObject* value, std::string_view& out) {
  if (!PyUnicode_Check(value)) {
    set_cannot_convert(value, "PyString");
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);
  // Encoding can fail, for example on lone surrogates, and that exception is left set.
  if (data == nullptr) return false;
  out = std::string_view(data, static_cast<std::size_t>(size));
  return true;
}

bool to_text(PyObject* value, std::string& out) {
  std::string_view view;
  if (!to_text(value, view)) return false;
  out.assign(view);
  return true;
}

bool to_path(PyObject* value, std::string_view& out) {
  if (!to_text(value, out)) return false;
  if (out.find('\0') == std::string_view::npos) return true;
  PyErr_SetString(PyExc_ValueError, "embedded null character in path");
  return false;
}

bool to_f64(PyObject* value, double& out) {
  // An exact float skips the protocol call; other objects go through PyFloat_AsDouble's own
  // conversion.
  if (PyFloat_CheckExact(value)) {
    out = PyFloat_AS_DOUBLE(value);
    return true;
  }
  const double converted = PyFloat_AsDouble(value);
  // -1.0 is also a valid result, so it counts as a failure only when an exception is pending.
  if (converted == -1.0 && PyErr_Occurred()) return false;
  out = converted;
  return true;
}

bool to_u64(PyObject* value, uint64_t& out) {
  PyRef index;
  // An object that is not an int is first turned into one with __index__, so a float is refused
  // with the interpreter's TypeError.
  if (!PyLong_Check(value)) {
    index = PyRef::steal(PyNumber_Index(value));
    if (!index) return false;
    value = index.get();
  }
  const unsigned long long converted = PyLong_AsUnsignedLongLong(value);
  // The all-ones result is also the valid maximum, so it counts as a failure only when an
  // exception is pending. A negative int raises OverflowError here.
  if (converted == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = converted;
  return true;
}

bool to_i64(PyObject* value, int64_t& out) {
  const long long converted = PyLong_AsLongLong(value);
  // -1 is a valid value, so it counts as a failure only when an exception is pending.
  if (converted == -1 && PyErr_Occurred()) return false;
  out = converted;
  return true;
}

namespace {

// numpy's scalar bool type, under either of its names.
bool is_numpy_bool(PyTypeObject* type) {
  // The type name is compared, so the check needs no numpy import.
  return std::strcmp(type->tp_name, "numpy.bool_") == 0 ||
         std::strcmp(type->tp_name, "numpy.bool") == 0;
}

}  // namespace

// Only True, False and numpy bool scalars are accepted. Ints and other truthy objects are refused.
bool to_bool(PyObject* value, bool& out) {
  if (value == Py_True || value == Py_False) {
    out = value == Py_True;
    return true;
  }
  PyTypeObject* type = Py_TYPE(value);
  if (!is_numpy_bool(type)) {
    set_cannot_convert(value, "PyBool");
    return false;
  }
  if (type->tp_as_number == nullptr || type->tp_as_number->nb_bool == nullptr) {
    PyErr_Format(PyExc_TypeError, "object of type '%s' does not define a '__bool__' conversion",
                 type->tp_name);
    return false;
  }
  // Calls the type's nb_bool slot directly. A negative result means it raised.
  const int truth = type->tp_as_number->nb_bool(value);
  if (truth < 0) return false;
  out = truth != 0;
  return true;
}

bool to_text_list(PyObject* value, std::vector<std::string>& out) {
  // A str is itself a sequence of str, so it is refused before it could be split into characters.
  if (PyUnicode_Check(value)) {
    PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
    return false;
  }
  if (!PySequence_Check(value)) {
    set_cannot_convert(value, "Sequence");
    return false;
  }
  const Py_ssize_t size = PySequence_Size(value);
  if (size < 0) PyErr_Clear();  // only a capacity hint
  std::vector<std::string> texts;
  texts.reserve(size > 0 ? static_cast<std::size_t>(size) : 0);
  PyRef iterator = PyRef::steal(PyObject_GetIter(value));
  if (!iterator) return false;
  // emplace_back adds an empty string that to_text fills in place. PyIter_Next returns null both
  // at the end and on error, so the check after the loop tells the two apart.
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    if (!to_text(item.get(), texts.emplace_back())) return false;
  }
  if (PyErr_Occurred()) return false;
  // `out` is replaced only on success. On any failure it keeps its old contents.
  out = std::move(texts);
  return true;
}

bool to_text_map(PyObject* value, TextMap& out) {
  if (!PyDict_Check(value)) {
    set_cannot_convert(value, "PyDict");
    return false;
  }
  // Reading str keys and values runs no Python code, so the dict cannot
  // change during this walk.
  TextMap map;
  map.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(value)));
  Py_ssize_t position = 0;
  PyObject* key;
  PyObject* item;
  while (PyDict_Next(value, &position, &key, &item)) {
    std::string key_text;
    std::string item_text;
    if (!to_text(key, key_text) || !to_text(item, item_text)) return false;
    map.insert_or_assign(std::move(key_text), std::move(item_text));
  }
  out = std::move(map);
  return true;
}

bool to_text_set(PyObject* value, std::unordered_set<std::string>& out) {
  std::vector<std::string> texts;
  if (!to_text_list(value, texts)) return false;
  std::unordered_set<std::string> set;
  set.reserve(texts.size());
  // Repeated items collapse here because insert keeps the first copy.
  for (std::string& text : texts) set.insert(std::move(text));
  out = std::move(set);
  return true;
}

bool ArgReader::optional_text_map(std::size_t index, std::optional<TextMap>& out) const {
  PyObject* value = given_or_none(index);
  // For None, given or by default, `out` is left as it was.
  if (value == Py_None) return true;
  TextMap map;
  if (!to_text_map(value, map)) {
    name_failure(index);
    return false;
  }
  out = std::move(map);
  return true;
}

bool ArgReader::optional_text(std::size_t index, std::optional<std::string_view>& out) const {
  PyObject* value = given_or_none(index);
  if (value == Py_None) return true;
  std::string_view text;
  if (!to_text(value, text)) {
    name_failure(index);
    return false;
  }
  out = text;
  return true;
}

bool ArgReader::list(std::size_t index, PyObject*& out) const {
  return container(index, out, [](PyObject* v) { return PyList_Check(v) != 0; }, "PyList");
}

bool ArgReader::dict(std::size_t index, PyObject*& out) const {
  return container(index, out, [](PyObject* v) { return PyDict_Check(v) != 0; }, "PyDict");
}

bool ArgReader::optional_dict(std::size_t index, PyObject*& out) const {
  if (given_or_none(index) == Py_None) return true;
  return dict(index, out);
}

bool ArgReader::container(std::size_t index, PyObject*& out, bool (*accepts)(PyObject*),
                          const char* target) const {
  PyObject* value = bound_[index];
  // A parameter that was not given leaves `out` unchanged, whatever the row's default is.
  if (value == nullptr) return true;
  if (!accepts(value)) {
    set_cannot_convert(value, target);
    name_failure(index);
    return false;
  }
  out = value;
  return true;
}

PyObject* ArgReader::given_or_none(std::size_t index) const {
  if (bound_[index] != nullptr) return bound_[index];
  // Only a None default can stand in here. Any other kind throws.
  if (!std::holds_alternative<NoneDefault>(params_[index].default_value)) {
    default_does_not_fit(index);
  }
  return Py_None;
}

void ArgReader::default_does_not_fit(std::size_t index) const {
  throw BindingFault{std::string("the default of parameter '") + params_[index].name +
                     "' is not of the kind its method reads"};
}

void ArgReader::name_failure(std::size_t index) const {
  // Only a TypeError is rewritten. Any other exception stays exactly as raised.
  if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
  PyObject* type;
  PyObject* value;
  PyObject* traceback;
  PyErr_Fetch(&type, &value, &traceback);
  // Normalizing turns the fetched value into an exception instance, so its str() and cause can be
  // read.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef original_type = PyRef::steal(type);
  PyRef original = PyRef::steal(value);
  PyRef original_traceback = PyRef::steal(traceback);
  PyRef message = PyRef::steal(PyObject_Str(original.get()));
  if (!message) return;
  PyRef named = PyRef::steal(PyUnicode_FromFormat("argument '%s': %U", params_[index].name,
                                                  message.get()));
  if (!named) return;
  // Builds a new TypeError whose message is "argument '<name>': <old message>".
  PyRef error = PyRef::steal(PyObject_CallOneArg(PyExc_TypeError, named.get()));
  if (!error) return;
  // GetCause returns a new reference, and SetCause takes it over, so the cause carries across
  // without a leak.
  if (PyObject* cause = PyException_GetCause(original.get())) {
    PyException_SetCause(error.get(), cause);  // steals the new reference
  }
  PyErr_SetObject(PyExc_TypeError, error.get());
}

}  // namespace quorix::py
