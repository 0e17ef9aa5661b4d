/*
 * Simulates the serial port and the loader's stop for host tests. Port reads, port writes and
 * observed console_write calls all append to one shared state object. Call reset first, since it
 * installs the observer.
 */
#include "tests/support/model_port.h"

#include <deque>

#include "console/console.h"
#include "console/stop.h"
#include "console/uart_port.h"

namespace model_port {
namespace {

constexpr uint32_t ready = 0x20;

struct state_t {
  std::deque<uint32_t> lsr_script;
  std::vector<access> accesses;
  std::vector<write_call> calls;
  std::string output;
};

state_t& state() {
  static state_t s;
  return s;
}

void record_write(uint32_t context, const uint8_t* bytes, int32_t count) {
  write_call call{context, bytes, count, {}};
  // A negative count would convert to a huge size, so such a call is logged with empty data.
  if (count > 0) call.data.assign(reinterpret_cast<const char*>(bytes), count);
  state().calls.push_back(call);
}

}  // namespace

void reset() {
  // Assigns into the same object, so references from accesses() stay valid but show emptied logs.
  state() = state_t{};
  console_write_observer = record_write;
}

void script_lsr(std::initializer_list<uint32_t> values) {
  state().lsr_script.insert(state().lsr_script.end(), values);
}

const std::vector<access>& accesses() { return state().accesses; }
const std::vector<write_call>& calls() { return state().calls; }
const std::string& output() { return state().output; }

}  // namespace model_port

uint32_t uart_read_lsr() {
  auto& s = model_port::state();
  uint32_t value = model_port::ready;
  if (!s.lsr_script.empty()) {
    value = s.lsr_script.front();
    s.lsr_script.pop_front();
  }
  s.accesses.push_back({model_port::reg::lsr, 32, value});
  return value;
}

void uart_write_thr(uint32_t word) {
  auto& s = model_port::state();
  s.accesses.push_back({model_port::reg::thr, 32, word});
  // Word 0x141 is logged whole above but adds only 0x41, 'A', here.
  s.output.push_back(static_cast<char>(word & 0xFF));
}

void loader_stop() { throw loader_stopped{}; }
