// AUX reply handling: the driver's AuxRead, AuxWrite and I2CReadOverAux
// against a sink that answers with fuzzer-chosen replies (any command byte,
// any length up to what the data registers hold). The driver must never
// write past the caller's buffer, loop without end or crash.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz/ByteSource.h"
#include "fuzz/FuzzPlatform.h"
#include "gal/dp/Aux.h"
#include "sim/machine/models/aux/AuxModel.h"

namespace {

// Plays back replies from the input: a length byte (mod 21) then that many
// bytes; once the input is used up every request is deferred.
class ScriptedSink : public sim::AuxSink {
 public:
  ScriptedSink(const uint8_t* data, size_t size) : input_(data, size) {}
  std::vector<uint8_t> Transact(const sim::AuxRequest&) override {
    if (input_.Empty()) {
      return {sim::kAuxReplyDefer};
    }
    size_t length = input_.Next() % 21;
    std::vector<uint8_t> reply;
    for (size_t i = 0; i < length && !input_.Empty(); i++) {
      reply.push_back(input_.Next());
    }
    if (reply.empty()) {
      reply.push_back(sim::kAuxReplyAck);
    }
    return reply;
  }

 private:
  fuzz::ByteSource input_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) {
    return 0;
  }
  sim::AuxModel& aux = fuzz::ModelsForNextInput().Aux();
  aux.ClearTransactions('B');
  aux.Connect('B', std::make_shared<ScriptedSink>(data + 4, size - 4));

  const uint8_t operation = data[0] % 5;
  const UINT32 count = data[1] % 18;  // 17 must be refused
  const UINT32 address = (UINT32{data[2]} << 12 | data[3]) & 0xFFFFF;
  const UINT32 portState = data[0] >> 6;
  // Exactly count bytes, so a write past the buffer is caught.
  std::unique_ptr<UINT8[]> buffer(new UINT8[count == 0 ? 1 : count]());
  switch (operation) {
    case 0: AuxRead(AUX_CHANNEL_B, address, AUX_NATIVE_READ, count, portState, buffer.get()); break;
    case 1: AuxRead(AUX_CHANNEL_B, 0x50, AUX_I2C_READ_MOT, count, portState, buffer.get()); break;
    case 2: AuxWrite(AUX_CHANNEL_B, address, AUX_NATIVE_WRITE, count, portState, buffer.get()); break;
    case 3: AuxWrite(AUX_CHANNEL_B, 0x50, AUX_I2C_WRITE_MOT, count, portState, buffer.get()); break;
    case 4: {
      std::unique_ptr<UINT8[]> edid(new UINT8[data[1]]());
      I2CReadOverAux(AUX_CHANNEL_B, data[1], portState, edid.get());
      break;
    }
  }
  aux.Disconnect('B');
  return 0;
}
