/*
 * Routes output and clock requests through a thread-local pointer to the running case's context.
 * CaseScope sets the pointer and later puts the old one back. In between, out() and err() append
 * to the case's buffer or, when direct is set, write through the shared sinks.
 */
#include "harness/capture.h"

#include <iostream>

#include "harness/harness.h"

namespace harness {

namespace {

thread_local detail::CaseContext* current_case = nullptr;

void write_case_output(std::string_view text, bool is_err) {
  detail::CaseContext* context = current_case;
  if (context == nullptr) {
    // Outside a case (or on a thread the case started) there is nothing to
    // capture into.
    std::ostream& stream = is_err ? std::cerr : std::cout;
    stream << text;
    stream.flush();
  } else if (context->direct != nullptr) {
    context->direct->write(is_err ? context->direct->err : context->direct->out, text);
  } else {
    context->captured += text;
  }
}

}  // namespace

void out(std::string_view text) {
  write_case_output(text, false);
}
void err(std::string_view text) {
  write_case_output(text, true);
}

void stop_case_clock() {
  // Calling an empty std::function throws std::bad_function_call, so a context without a clock is
  // skipped.
  if (current_case != nullptr && current_case->set_clock) current_case->set_clock(false);
}
void restart_case_clock() {
  if (current_case != nullptr && current_case->set_clock) current_case->set_clock(true);
}

namespace detail {

void Sinks::write(std::ostream& stream, std::string_view text) {
  const std::lock_guard lock(mutex);
  stream << text;
  stream.flush();
}

CaseScope::CaseScope(CaseContext& context) : previous_(current_case) {
  current_case = &context;
}
CaseScope::~CaseScope() {
  // Restoring the saved pointer rather than null lets scopes nest, provided they end in reverse
  // order on the same thread.
  current_case = previous_;
}

}  // namespace detail

}  // namespace harness
