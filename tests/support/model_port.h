// Host stand-ins for the board: a model of the serial port, an observable stop, and a
// record of every console_write call.
#pragma once

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace model_port {

enum class reg { thr, lsr };

// One access to the port, in the order made.
struct access {
  reg which;
  unsigned width_bits;
  uint32_t value;  // read from the line status register or written to the transmit register
};

// One console_write call, with the bytes it was given copied at the time of the call.
struct write_call {
  uint32_t context;
  const uint8_t* bytes;
  int32_t count;
  std::string data;  // empty unless count > 0; never read from bytes otherwise
};

// Forgets every access, call and byte; the line status goes back to always ready.
// Also installs the console_write recorder.
void reset();

// Queues line-status values to answer reads with; after the last one every read
// answers 0x20 (transmit holding register empty).
void script_lsr(std::initializer_list<uint32_t> values);

const std::vector<access>& accesses();
const std::vector<write_call>& calls();

// The console output: the low 8 bits of every word written to the transmit register.
const std::string& output();

}  // namespace model_port

// What loader_stop() throws on the host, so a test sees the stop as an exception
// instead of a hang.
struct loader_stopped {};
