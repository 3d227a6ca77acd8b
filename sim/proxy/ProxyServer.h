// The graphics function served to a real QEMU through its multi-process proxy
// device (x-pci-proxy-dev): QEMU forwards every configuration access and every
// BAR access of the function over a UNIX stream socket, and this server answers
// them from the simulated machine, through the same configuration space,
// register file, device models, frame-buffer memory and access trace that the
// host tests use. The real driver image, run by real firmware in QEMU, then
// drives the simulated display engine.
//
// The wire format (x86-64, little-endian): every message is a 16-byte header
// {int32 cmd; uint32 pad; uint64 size} and `size` payload bytes (at most 192);
// file descriptors travel as SCM_RIGHTS on the header's sendmsg.
//
//   cmd  name          payload                                   reply
//   0    SYNC_SYSMEM   u64 gpa[8]; u64 size[8]; i64 offset[8]    none (fds: guest RAM)
//   1    RET           u64 value                                 (a reply)
//   2    PCI_CFGWRITE  u32 addr; u32 val; i32 len (1, 2, 4)      RET 0
//   3    PCI_CFGREAD   the same, val unused                      RET value
//   4    BAR_WRITE     u64 addr; u64 val; u32 size; u8 memory    RET 0
//   5    BAR_READ      the same, val unused                      RET value
//   6    SET_IRQFD     none; 2 fds                               none
//   7    DEVICE_RESET  none                                      RET 0
//
// BAR addresses are guest-physical; they are decoded against the BARs the
// guest programmed into the function's own configuration space. A RET of all
// ones means an error to QEMU, so a read never answers all ones for a valid
// access unless the register holds that.
//
// Anything a correct peer never sends ends the session with a message and a
// clean return, never a crash or a hang: an unknown command, a payload larger
// than its command allows, a header or payload cut off by the end of the
// stream, a configuration access outside the 256 bytes or of a bad width, a
// memory access outside every BAR of the function. An access the simulated
// hardware refuses (strict mode: an undeclared register, reserved bits, a
// sequence a model rejects) ends it the same way, naming the register and rule.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace sim {

class Machine;
class PciFunction;

namespace proxy {

enum Command : int32_t {
  kSyncSysmem = 0,
  kRet = 1,
  kPciConfigWrite = 2,
  kPciConfigRead = 3,
  kBarWrite = 4,
  kBarRead = 5,
  kSetIrqFd = 6,
  kDeviceReset = 7,
};

inline constexpr size_t kHeaderBytes = 16;
inline constexpr size_t kMaxPayloadBytes = 192;
inline constexpr size_t kMaxFds = 8;

// Counts of what a session did, for reports and tests.
struct SessionStats {
  uint64_t messages = 0;
  uint64_t configReads = 0;
  uint64_t configWrites = 0;
  uint64_t barReads = 0;
  uint64_t barWrites = 0;
  uint64_t resets = 0;
};

struct SessionEnd {
  bool peerClosed = false;  // the peer closed the socket between messages: a normal end
  std::string reason;       // why the session ended; empty when the peer closed it normally
  SessionStats stats;
};

class ProxyServer {
 public:
  // Serves `function` (the machine's graphics function) of `machine` on the
  // connected stream socket `fd`. The server does not own the fd.
  ProxyServer(Machine& machine, PciFunction& function, int fd);

  // Answers messages until the peer closes the socket or sends something a
  // correct peer never sends. Never throws for what the peer sends.
  SessionEnd Serve();

  // Called before the wait for each message and whenever a signal interrupts
  // that wait (for example to write a picture of the pipes on request): it
  // must be cheap when there is nothing to do.
  void SetOnInterrupt(std::function<void()> callback) { onInterrupt_ = std::move(callback); }

 private:
  struct Message;
  enum class ReadResult { Ok, Closed, Error };
  ReadResult ReadExactly(uint8_t* buffer, size_t length, bool* gotAny);
  ReadResult ReadMessage(Message& message, std::string& error);
  bool Handle(const Message& message, std::string& error);
  bool ConfigAccess(const Message& message, bool write, std::string& error);
  bool BarAccess(const Message& message, bool write, std::string& error);
  bool SendRet(uint64_t value, std::string& error);

  Machine& machine_;
  PciFunction& function_;
  int fd_;
  SessionStats stats_;
  std::function<void()> onInterrupt_;
};

}  // namespace proxy
}  // namespace sim
