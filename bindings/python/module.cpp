// The extension module `quarnel._native`: one class, `Native`, whose instances each hold one
// open database and run every operation as JSON text in, JSON text out. The module is a thin
// shell over the JSON operation API: it converts arguments, releases the interpreter lock
// around all database work, and turns error objects into exceptions.

#include <Python.h>

#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "bindings/json/lib.h"
#include "qn-core/interrupt.h"

namespace quarnel_python {
namespace {

constexpr std::string_view kErrorPrefix = "quarnel:";

constexpr char kNativeDoc[] =
    "Native(path, options=None)\n"
    "--\n"
    "\n"
    "The native database handle exported to Python as `quarnel._native.Native`.\n"
    "\n"
    "One method opens the database; one method runs any operation. The Python package in\n"
    "`python/quarnel` wraps this with typed, idiomatic names.";

constexpr char kCallDoc[] =
    "call($self, op, args)\n"
    "--\n"
    "\n"
    "Calls one operation on the database. `args` is a JSON object string, or an empty\n"
    "string for operations that take no arguments. Returns a JSON string on success.\n"
    "\n"
    "Raises `RuntimeError` with message `quarnel:<json>` on failure, where `<json>`\n"
    "is `{\"code\": \"...\", \"message\": \"...\"}`.";

struct Native {
  PyObject_HEAD
  quarnel_json::Database* db;  // owned; never null once constructed
};

// The interpreter lock is released for the lifetime of this guard.
class AllowThreads {
 public:
  AllowThreads() : state_(PyEval_SaveThread()) {}
  ~AllowThreads() { PyEval_RestoreThread(state_); }
  AllowThreads(const AllowThreads&) = delete;
  AllowThreads& operator=(const AllowThreads&) = delete;

 private:
  PyThreadState* state_;
};

// Python runs signal handlers on its main thread only, so only calls made there look for them.
unsigned long main_thread_id = 0;

// The exception a signal handler raised while a call ran (KeyboardInterrupt for Ctrl-C), kept
// until the call has unwound and the interpreter lock is back.
struct PendingSignal {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
};

// Polled from the running call (rarely: see qn_core::interrupt), on the calling thread, which
// gave up the interpreter lock for the call and takes it back just for the check.
bool check_signals(void* ctx) {
  auto* pending = static_cast<PendingSignal*>(ctx);
  const PyGILState_STATE gil = PyGILState_Ensure();
  const bool raised = PyErr_CheckSignals() < 0;
  if (raised) PyErr_Fetch(&pending->type, &pending->value, &pending->traceback);
  PyGILState_Release(gil);
  return raised;
}

unsigned long find_main_thread() {
  unsigned long id = 0;
  PyObject* threading = PyImport_ImportModule("threading");
  PyObject* main = threading ? PyObject_CallMethod(threading, "main_thread", nullptr) : nullptr;
  PyObject* ident = main ? PyObject_GetAttrString(main, "ident") : nullptr;
  if (ident) id = PyLong_AsUnsignedLong(ident);
  Py_XDECREF(ident);
  Py_XDECREF(main);
  Py_XDECREF(threading);
  if (PyErr_Occurred() || id == 0) {
    PyErr_Clear();
    id = PyThread_get_thread_ident();
  }
  return id;
}

void raise_api_error(std::string_view error_json) {
  std::string text(kErrorPrefix);
  text += error_json;
  PyErr_SetString(PyExc_RuntimeError, text.c_str());
}

// A failure that escaped the database layer: reported as its own kind, never a RuntimeError,
// so a caller cannot mistake it for an ordinary operation error.
void raise_internal(const char* what) {
  std::string text = "quarnel internal error: ";
  text += what;
  PyErr_SetString(PyExc_SystemError, text.c_str());
}

std::string type_name(PyObject* o) {
  PyObject* name = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__name__");
  std::string out = "object";
  if (name && PyUnicode_Check(name)) {
    Py_ssize_t n = 0;
    if (const char* s = PyUnicode_AsUTF8AndSize(name, &n)) out.assign(s, std::size_t(n));
  }
  Py_XDECREF(name);
  PyErr_Clear();
  return out;
}

// The UTF-8 text of a `str` argument, or a TypeError naming the argument.
bool text_arg(PyObject* o, const char* func, const char* arg, std::string_view* out) {
  if (!PyUnicode_Check(o)) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be str, not %s", func, arg, type_name(o).c_str());
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (!s) return false;
  *out = std::string_view(s, std::size_t(n));
  return true;
}

PyObject* native_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* kKeywords[] = {"path", "options", nullptr};
  PyObject* path_obj = nullptr;
  PyObject* options_obj = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:Native", const_cast<char**>(kKeywords), &path_obj,
                                   &options_obj))
    return nullptr;
  std::string_view path;
  if (!text_arg(path_obj, "Native", "path", &path)) return nullptr;

  nlohmann::json options;  // null
  if (options_obj != Py_None) {
    std::string_view text;
    if (!text_arg(options_obj, "Native", "options", &text)) return nullptr;
    if (!text.empty()) {
      auto parsed = quarnel_json::parse_json(text);
      if (!parsed) {
        auto err = quarnel_json::BindError::invalid_argument("bad options: " + parsed.error());
        raise_api_error(quarnel_json::write_json(err.to_json()));
        return nullptr;
      }
      options = std::move(*parsed);
    }
  }

  std::unique_ptr<quarnel_json::Database> db;
  std::string open_error;
  const char* internal = nullptr;
  std::string internal_text;
  {
    AllowThreads unlocked;
    try {
      auto opened = quarnel_json::Database::open(std::string(path), options);
      if (opened) {
        db = std::make_unique<quarnel_json::Database>(std::move(*opened));
      } else {
        open_error = quarnel_json::write_json(opened.error().to_json());
      }
    } catch (const std::exception& e) {
      internal_text = e.what();
      internal = internal_text.c_str();
    } catch (...) {
      internal = "unknown failure";
    }
    options = nullptr;  // released before the lock is taken back, like the database work
  }
  if (internal) {
    raise_internal(internal);
    return nullptr;
  }
  if (!db) {
    raise_api_error(open_error);
    return nullptr;
  }

  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = alloc(type, 0);
  if (!self) return nullptr;  // `db` closes the database on the way out
  reinterpret_cast<Native*>(self)->db = db.release();
  return self;
}

void native_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  delete reinterpret_cast<Native*>(self)->db;  // closes the readers, then the writer
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(type);
}

PyObject* native_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kKeywords[] = {"op", "args", nullptr};
  PyObject* op_obj = nullptr;
  PyObject* args_obj = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO:call", const_cast<char**>(kKeywords), &op_obj, &args_obj))
    return nullptr;
  std::string_view op, arg_text;
  if (!text_arg(op_obj, "call", "op", &op) || !text_arg(args_obj, "call", "args", &arg_text)) return nullptr;

  quarnel_json::Database* db = reinterpret_cast<Native*>(self)->db;
  quarnel_json::CallText answer;
  std::string internal;
  bool failed_internally = false;
  PendingSignal pending;
  const bool watch_signals = PyThread_get_thread_ident() == main_thread_id;
  {
    AllowThreads unlocked;
    // A signal handler that raises (Ctrl-C) stops the call: its statement fails, its
    // transaction is rolled back, and the handler's exception is raised in place of the answer.
    std::optional<qn_core::interrupt::Scope> interruptible;
    if (watch_signals) interruptible.emplace(check_signals, &pending);
    try {
      answer = db->call_text(op, arg_text);
    } catch (const std::exception& e) {
      failed_internally = true;
      internal = e.what();
    } catch (...) {
      failed_internally = true;
      internal = "unknown failure";
    }
  }
  if (pending.type) {
    PyErr_Restore(pending.type, pending.value, pending.traceback);
    return nullptr;
  }
  if (failed_internally) {
    raise_internal(internal.c_str());
    return nullptr;
  }
  if (!answer.ok) {
    raise_api_error(answer.text);
    return nullptr;
  }
  return PyUnicode_FromStringAndSize(answer.text.data(), Py_ssize_t(answer.text.size()));
}

PyMethodDef kMethods[] = {
    {"call", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(native_call)), METH_VARARGS | METH_KEYWORDS,
     kCallDoc},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot kSlots[] = {
    {Py_tp_doc, const_cast<char*>(kNativeDoc)},
    {Py_tp_new, reinterpret_cast<void*>(native_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(native_dealloc)},
    {Py_tp_methods, kMethods},
    {0, nullptr},
};

PyType_Spec kSpec = {"quarnel._native.Native", sizeof(Native), 0, Py_TPFLAGS_DEFAULT, kSlots};

PyObject* native_type = nullptr;  // created on first use, reused afterwards

int module_exec(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "quarnel._native can only be executed in a module");
    return -1;
  }
  if (!native_type) {
    native_type = PyType_FromSpec(&kSpec);
    if (!native_type) return -1;
    main_thread_id = find_main_thread();
  }
  Py_INCREF(native_type);
  if (PyModule_AddObject(module, "Native", native_type) < 0) {
    Py_DECREF(native_type);
    return -1;
  }
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (!all) {
    PyErr_Clear();
    all = PyList_New(0);
    if (!all) return -1;
    if (PyModule_AddObject(module, "__all__", all) < 0) {
      Py_DECREF(all);
      return -1;
    }
    Py_INCREF(all);
  }
  PyObject* name = PyUnicode_FromString("Native");
  int rc = name ? PyList_Append(all, name) : -1;
  Py_XDECREF(name);
  Py_DECREF(all);
  return rc;
}

PyModuleDef_Slot kModuleSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(module_exec)},
    {0, nullptr},
};

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_native", "", 0, nullptr, kModuleSlots, nullptr, nullptr, nullptr};

}  // namespace
}  // namespace quarnel_python

PyMODINIT_FUNC PyInit__native(void) { return PyModuleDef_Init(&quarnel_python::kModule); }
