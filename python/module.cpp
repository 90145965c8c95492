// The extension tavrel._tavrel: the library's sample_inputs(), sample_paired()
// and keep_each() for Python, through one InputPipeline per call as tavrel-sample opens its
// inputs, with the GIL released while they read. python/tavrel/__init__.py
// checks the arguments and makes the exceptions.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "src/errors/messages.h"
#include "src/errors/path_name.h"
#include "src/errors/quote.h"
#include "src/remote/url.h"
#include "src/sample/paired.h"
#include "tavrel/inputs.h"
#include "tavrel/sample.h"
#include "tavrel/seeded.h"

namespace py = pybind11;

namespace tavrel {
namespace {

// A failure as tavrel-sample reports it: `message` is its error line without
// "Error: ", `input` the name of the input it is about, if any.
struct Failure {
  ErrorKind kind = ErrorKind::Other;
  std::optional<int> os_code;
  std::optional<std::string> input;
  std::string message;
};

Failure failure_of(const IoError& error, std::optional<std::string> input, bool named) {
  Failure failure{.kind = error.kind(),
                  .os_code = std::nullopt,
                  .input = std::move(input),
                  .message = render(error)};
  if (error.is_os()) failure.os_code = error.os_code();
  if (named && failure.input) failure.message = shown_name(*failure.input) + ": " + failure.message;
  return failure;
}

// Made by tavrel/__init__.py: (kind, errno or None, input or None, message) -> exception.
py::object& error_factory() {
  static py::object factory;
  return factory;
}

// Raises `failure` as the exception the factory makes of it. Holds the GIL.
[[noreturn]] void raise(const Failure& failure) {
  if (!error_factory()) throw std::runtime_error(failure.message);  // the interpreter is ending
  py::object code =
      failure.os_code ? py::object(py::int_(*failure.os_code)) : py::object(py::none());
  py::object input = failure.input ? py::object(py::str(*failure.input)) : py::object(py::none());
  py::object error =
      error_factory()(std::string(kind_name(failure.kind)), code, input, py::str(failure.message));
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

// The inputs of a call, as tavrel-sample gathers its operands: each path or
// address, an s3:// prefix as the objects under it; their names as the
// command's messages and -H show them (a URL without its credentials).
struct Inputs {
  std::vector<std::string> owned;  // not grown once `paths` point into it
  std::vector<const char*> paths;
  std::vector<std::string> names;
};

std::string input_name(const char* path) {
  return is_remote(path) ? shown_url(path_name(path)) : path_name(path);
}

std::optional<Failure> gather(const std::vector<std::string>& sources, InputPipeline& pipeline,
                              Inputs& inputs) {
  inputs.owned.reserve(sources.size());
  for (const std::string& source : sources) {
    if (!is_s3_prefix(source.c_str())) {
      inputs.owned.push_back(source);
    } else {
      auto objects = pipeline.expand(source.c_str());
      if (!objects) return failure_of(objects.error(), input_name(source.c_str()), true);
      for (auto& object : *objects) inputs.owned.push_back(std::move(object));
    }
  }
  inputs.paths.reserve(inputs.owned.size());
  inputs.names.reserve(inputs.owned.size());
  for (const std::string& path : inputs.owned) {
    inputs.paths.push_back(path.c_str());
    inputs.names.push_back(input_name(path.c_str()));
  }
  return std::nullopt;
}

// The failure of sample_inputs() or keep_each(), the input's name in the
// message when it is about one of several or about a FASTQ record
// (`records`), as the command writes it.
Failure failure_of(const InputsFailure& failure, const Inputs& inputs, bool records = false) {
  std::optional<std::string> name;
  if (failure.input) name = inputs.names[*failure.input];
  return failure_of(failure.error, std::move(name), inputs.paths.size() > 1 || records);
}

std::expected<SeededGenerator, IoError> generator_for(std::optional<std::uint64_t> seed) {
  if (seed) return SeededGenerator(*seed);
  return SeededGenerator::from_secure_source();
}

// The environment of a call: read_environment()'s where a source is a URL or
// an s3:// address, the only inputs set up from it, else none, which spares a
// call of local files its getenv()s. Read while the GIL is held: Python's
// os.environ changes the process's environment under the GIL, and getenv()
// must not run beside setenv().
Environment environment_for(const std::vector<std::string>& sources) {
  for (const std::string& source : sources) {
    if (is_remote(source.c_str())) return read_environment();
  }
  return {};
}

// A pipeline set up from `environment`, as environment_for() reads it.
std::unique_ptr<InputPipeline> new_pipeline(Environment environment) {
  return std::make_unique<InputPipeline>(InputOptions{
      .write_indexes = false, .http_headers = {}, .environment = std::move(environment)});
}

// A new reference to `line` as str (its bytes that are not UTF-8 as
// surrogates, as os.fsdecode() keeps them) or bytes; null with Python's error set.
PyObject* new_line(std::string_view line, bool text) {
  return text ? PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()),
                                     "surrogateescape")
              : PyBytes_FromStringAndSize(line.data(), static_cast<Py_ssize_t>(line.size()));
}

py::object line_object(std::string_view line, bool text) {
  PyObject* made = new_line(line, text);
  if (made == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(made);
}

// sample_lines(): (lines, the name of each line's input, the names of the inputs,
// the header or None). The lines are items ended by `terminator` (an LF, or a
// NUL as for -z), FASTQ records with `fastq` (each its four lines joined by
// LFs), and in input order with `in_order`, as the command's -z, --fastq and
// --inorder take them; `terminator` is the byte's value, an LF or a NUL.
py::tuple sample_lines(const std::vector<std::string>& sources, std::uint64_t count, bool uniform,
                       bool replace, std::optional<std::uint64_t> seed, bool header, bool text,
                       int terminator, bool fastq, bool in_order) {
  Inputs inputs;
  std::optional<Failure> failure;
  std::optional<InputsSample> picked;
  {
    Environment environment = environment_for(sources);
    py::gil_scoped_release released;
    auto pipeline = new_pipeline(std::move(environment));
    failure = gather(sources, *pipeline, inputs);
    if (!failure) {
      auto generator = generator_for(seed);
      if (!generator) {
        failure = failure_of(generator.error(), std::nullopt, false);
      } else if (inputs.paths.empty()) {  // as the command: no inputs, no lines
        if (replace && count > 0) {
          failure = failure_of(no_lines(), std::nullopt, false);
        }
      } else {
        const InputsRequest request{
            .sample = {.count = count,
                       .weighting = uniform ? Weighting::kUniform : Weighting::kBytes,
                       .replace = replace,
                       .terminator = static_cast<char>(terminator)},
            .header = header,
            .in_order = in_order,
            .fastq = fastq};
        auto result = sample_inputs(inputs.paths, request, *generator, nullptr, *pipeline);
        if (result) {
          picked = std::move(*result);
        } else {
          failure = failure_of(result.error(), inputs, fastq);
        }
      }
    }
  }
  if (failure) raise(*failure);
  // The lists are made at their sizes and filled in place; the name of each
  // line's input is one str of `names`, shared.
  py::list names(inputs.names.size());
  for (std::size_t i = 0; i < inputs.names.size(); ++i) {
    PyObject* name = PyUnicode_FromStringAndSize(inputs.names[i].data(),
                                                 static_cast<Py_ssize_t>(inputs.names[i].size()));
    if (name == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(names.ptr(), static_cast<Py_ssize_t>(i), name);
  }
  const std::size_t count_picked = picked ? picked->lines.size() : 0;
  py::list lines(count_picked);
  py::list line_inputs(count_picked);
  py::object header_line = py::none();
  for (std::size_t i = 0; i < count_picked; ++i) {
    PyObject* line = new_line(picked->lines[i], text);
    if (line == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(lines.ptr(), static_cast<Py_ssize_t>(i), line);
    PyObject* name = PyList_GET_ITEM(names.ptr(), static_cast<Py_ssize_t>(picked->input_of(i)));
    Py_INCREF(name);
    PyList_SET_ITEM(line_inputs.ptr(), static_cast<Py_ssize_t>(i), name);
  }
  if (picked && picked->header) header_line = line_object(picked->header->view(), text);
  return py::make_tuple(std::move(lines), std::move(line_inputs), std::move(names),
                        std::move(header_line));
}

// A list of `lines`, made at its size and filled in place.
py::list list_of(const Lines& lines, bool text) {
  py::list made(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    PyObject* line = new_line(lines[i], text);
    if (line == nullptr) throw py::error_already_set();
    PyList_SET_ITEM(made.ptr(), static_cast<Py_ssize_t>(i), line);
  }
  return made;
}

// sample_paired_lines(): (the first input's records, the second's, the names
// of the two inputs), the i-th records of both of one record number, as
// tavrel-sample --paired writes them to its two outputs.
py::tuple sample_paired_lines(const std::vector<std::string>& sources, std::uint64_t count,
                              bool replace, std::optional<std::uint64_t> seed, bool text,
                              int terminator, bool fastq, bool in_order) {
  Inputs inputs;
  std::optional<Failure> failure;
  std::optional<std::string> usage;
  std::optional<PairedSample> picked;
  {
    Environment environment = environment_for(sources);
    py::gil_scoped_release released;
    auto pipeline = new_pipeline(std::move(environment));
    failure = gather(sources, *pipeline, inputs);
    if (!failure && inputs.paths.size() != 2) {  // an s3:// prefix of other than one object
      usage = "sample_paired() reads two inputs, and its sources name " +
              std::to_string(inputs.paths.size());
    } else if (!failure) {
      auto generator = generator_for(seed);
      if (!generator) {
        failure = failure_of(generator.error(), std::nullopt, false);
      } else {
        const PairedRequest request{.count = count,
                                    .replace = replace,
                                    .fastq = fastq,
                                    .terminator = static_cast<char>(terminator),
                                    .in_order = in_order};
        const std::span<const PathChar* const, 2> paths(inputs.paths.data(), 2);
        const std::span<const std::string, 2> names(inputs.names.data(), 2);
        auto result = sample_paired(paths, names, request, *generator, *pipeline);
        if (result) {
          picked = std::move(*result);
        } else {
          failure = failure_of(result.error(), inputs, true);
        }
      }
    }
  }
  if (failure) raise(*failure);
  if (usage) throw py::value_error(*usage);
  return py::make_tuple(list_of(picked->first, text), list_of(picked->second, text),
                        py::make_tuple(inputs.names[0], inputs.names[1]));
}

// The lines keep_each() keeps, handed from a thread of its own to Python
// through a bounded queue: the thread waits while the queue is full, so that
// no more than a few MiB of kept lines are ever held, and ends at its next
// line once the iterator is closed or dropped. What the thread uses is shared
// with it, so that a thread still inside a read (of a pipe whose writer is
// silent, say) when the iterator goes away frees it all when it ends.
class KeptLines {
 public:
  KeptLines(const std::vector<std::string>& sources, double probability,
            std::optional<std::uint64_t> seed, bool header, bool text, int terminator)
      : text_(text), state_(std::make_shared<State>()) {
    std::optional<Failure> failure;
    {
      Environment environment = environment_for(sources);
      py::gil_scoped_release released;
      State& state = *state_;
      state.pipeline = new_pipeline(std::move(environment));
      failure = gather(sources, *state.pipeline, state.inputs);
      if (!failure) {
        auto generator = generator_for(seed);
        if (!generator) {
          failure = failure_of(generator.error(), std::nullopt, false);
        } else if (!state.inputs.paths.empty()) {
          state.generator.emplace(std::move(*generator));
          state.request = KeepRequest{.probability = probability,
                                      .header = header,
                                      .terminator = static_cast<char>(terminator)};
          worker_ = std::thread([shared = state_] { shared->work(); });
        }
      }
    }
    if (!worker_.joinable()) state_->done = true;
    if (failure) raise(*failure);
  }

  KeptLines(const KeptLines&) = delete;
  KeptLines& operator=(const KeptLines&) = delete;

  // Dropped: the thread is told to stop and left to end on its own, at once
  // when it waits for room in the queue, else when its read returns.
  ~KeptLines() {
    cancel();
    if (worker_.joinable()) worker_.detach();
  }

  // The next line, waiting for it with the GIL released; Python's signal
  // handlers run every 50 ms of waiting, so that Ctrl-C interrupts it.
  py::object next() {
    if (taken_.empty()) {
      State& state = *state_;
      for (;;) {
        bool finished = false;
        {
          py::gil_scoped_release released;
          std::unique_lock lock(state.mutex);
          state.ready.wait_for(lock, std::chrono::milliseconds(50),
                               [&state] { return !state.queue.empty() || state.done; });
          taken_.swap(state.queue);
          state.held = 0;
          finished = state.done;
          state.room.notify_one();
        }
        if (!taken_.empty()) break;
        if (finished) {
          std::optional<Failure> failure;
          {
            std::lock_guard lock(state.mutex);
            failure.swap(state.failure);
          }
          if (failure) raise(*failure);
          throw py::stop_iteration();
        }
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      }
    }
    py::object line = line_object(taken_.front(), text_);
    taken_.pop_front();
    return line;
  }

  // Stops the thread at its next line and waits for it to end, with the GIL
  // released; a signal (Ctrl-C) stops the wait, and the thread ends on its own.
  void close() {
    cancel();
    if (!worker_.joinable()) return;
    State& state = *state_;
    for (;;) {
      bool ended = false;
      {
        py::gil_scoped_release released;
        std::unique_lock lock(state.mutex);
        ended = state.ready.wait_for(lock, std::chrono::milliseconds(50),
                                     [&state] { return state.done; });
      }
      if (ended) break;
      if (PyErr_CheckSignals() != 0) {
        worker_.detach();
        throw py::error_already_set();
      }
    }
    py::gil_scoped_release released;
    worker_.join();
  }

  std::vector<std::string> names() const { return state_->inputs.names; }

 private:
  static constexpr std::size_t kHeldBytes = 4 << 20;
  static constexpr std::size_t kHeldLines = 4096;

  struct State final : LineSink {
    Inputs inputs;
    std::unique_ptr<InputPipeline> pipeline;
    std::optional<SeededGenerator> generator;
    KeepRequest request{};

    std::mutex mutex;
    std::condition_variable ready;  // a line was queued, or the thread ended
    std::condition_variable room;   // the queue was emptied, or the iterator closed
    std::deque<std::string> queue;
    std::size_t held = 0;  // the bytes of the lines in the queue
    bool done = false;
    bool cancelled = false;
    std::optional<Failure> failure;

    std::expected<void, IoError> take(std::string_view line, std::size_t) override {
      std::unique_lock lock(mutex);
      room.wait(lock,
                [this] { return cancelled || (held < kHeldBytes && queue.size() < kHeldLines); });
      if (cancelled) {
        return std::unexpected(IoError::custom(ErrorKind::Interrupted, "The iterator was closed"));
      }
      queue.emplace_back(line);
      held += line.size();
      ready.notify_one();
      return {};
    }

    void work() {
      auto kept = keep_each(inputs.paths, request, *generator, *this, *pipeline);
      // The inputs are closed before the end is told.
      pipeline.reset();
      std::lock_guard lock(mutex);
      if (!kept && !cancelled) failure = failure_of(kept.error(), inputs);
      done = true;
      ready.notify_all();
    }
  };

  void cancel() {
    {
      std::lock_guard lock(state_->mutex);
      state_->cancelled = true;
      state_->queue.clear();
      state_->held = 0;
    }
    state_->room.notify_all();
    taken_.clear();
  }

  bool text_;
  std::shared_ptr<State> state_;
  std::thread worker_;
  std::deque<std::string> taken_;  // lines moved out of the queue, for Python's thread only
};

}  // namespace
}  // namespace tavrel

PYBIND11_MODULE(_tavrel, m) {
  using tavrel::KeptLines;
  m.doc() = "The extension behind the tavrel module; use tavrel, not this.";
  m.def("_set_error_factory", [](py::object factory) { tavrel::error_factory() = factory; });
  m.def("_sample", &tavrel::sample_lines, py::arg("sources"), py::arg("count"), py::arg("uniform"),
        py::arg("replace"), py::arg("seed"), py::arg("header"), py::arg("text"),
        py::arg("terminator"), py::arg("fastq"), py::arg("in_order"));
  m.def("_sample_paired", &tavrel::sample_paired_lines, py::arg("sources"), py::arg("count"),
        py::arg("replace"), py::arg("seed"), py::arg("text"), py::arg("terminator"),
        py::arg("fastq"), py::arg("in_order"));
  py::class_<KeptLines>(m, "_KeptLines")
      .def(py::init<const std::vector<std::string>&, double, std::optional<std::uint64_t>, bool,
                    bool, int>(),
           py::arg("sources"), py::arg("probability"), py::arg("seed"), py::arg("header"),
           py::arg("text"), py::arg("terminator"))
      .def("__next__", &KeptLines::next)
      .def("close", &KeptLines::close)
      .def_property_readonly("names", &KeptLines::names);
  // The factory is dropped before the interpreter ends.
  auto atexit = py::module_::import("atexit");
  atexit.attr("register")(py::cpp_function([] { tavrel::error_factory() = py::object(); }));
}
