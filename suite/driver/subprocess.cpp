#include "suite/driver/subprocess.h"

#include <exception>
#include <initializer_list>
#include <utility>

#include "suite/driver/child.h"
#include "suite/driver/text.h"

namespace suite {
namespace {

std::thread start_std_thread(std::function<void()> body) {
  return std::thread(std::move(body));
}

}  // namespace

std::expected<ProcessResult, std::string> run_process(const ProcessRequest& request) {
  return run_process(request, start_std_thread);
}

std::expected<ProcessResult, std::string> run_process(const ProcessRequest& request,
                                                      const ThreadStarter& start_thread) {
  auto started = detail::Child::start(request);
  if (!started) return std::unexpected(std::move(started.error()));
  detail::Child& child = *started;

  std::string output;
  std::string error_output;
  std::thread writer;
  std::thread output_reader;
  std::thread error_reader;

  // A helper thread that cannot start ends the run without a result. Ending
  // the child first breaks its pipes, so a writer blocked on a full pipe and
  // the readers come back (unless a process the child started holds them, as
  // in a normal run); every started thread is joined (a joinable std::thread
  // must never be destroyed) and the child is reaped.
  const auto abandon = [&](std::string_view task, const std::exception& error) {
    child.kill();
    for (std::thread* thread : {&writer, &output_reader, &error_reader}) {
      if (thread->joinable()) thread->join();
    }
    (void)child.wait();
    return std::unexpected(fmt::format("cannot start a thread to {} of {}: {}", task,
                                       path_text(request.program), error.what()));
  };

  try {
    if (request.input) {
      writer = start_thread([&] { child.write_input(*request.input); });
    } else {
      child.close_input();
    }
  } catch (const std::exception& error) {
    return abandon("write the input", error);
  }
  try {
    output_reader = start_thread([&] { output = child.read_output(); });
  } catch (const std::exception& error) {
    return abandon("read the output", error);
  }
  try {
    error_reader = start_thread([&] { error_output = child.read_error(); });
  } catch (const std::exception& error) {
    return abandon("read the error output", error);
  }

  if (writer.joinable()) writer.join();
  auto status = child.wait();
  output_reader.join();
  error_reader.join();
  if (!status) return std::unexpected(std::move(status.error()));
  return ProcessResult{*status, std::move(output), std::move(error_output), child.pid()};
}

}  // namespace suite
