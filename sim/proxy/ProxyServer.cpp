/*
 * Runs a synchronous request loop on one stream socket. Serve reads a complete message, Handle
 * dispatches it to configuration or BAR access, and SendRet writes the reply, where the command
 * has one, before the next read. Message sizes are validated before any payload field is decoded.
 * A helper that fails fills in the error text, which Serve turns into the reason the session
 * ended. The counters in stats_ accumulate along the way.
 */
#include "sim/proxy/ProxyServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/machine/Fault.h"
#include "sim/machine/Machine.h"
#include "sim/machine/Pci.h"

namespace sim::proxy {
namespace {

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Copies the bytes because a payload field need not be aligned for T. It has no bounds check: the
// offsets used must lie within the minimum size ReadMessage has enforced. Values are taken in host
// byte order, which matches the wire on x86-64.
template <typename T>
T Field(const uint8_t* payload, size_t offset) {
  T value;
  std::memcpy(&value, payload + offset, sizeof value);
  return value;
}

// Payload sizes of the commands a peer sends. A shorter payload is refused; a
// longer one is accepted up to the protocol's limit (QEMU pads some messages).
size_t MinimumPayload(int32_t command) {
  switch (command) {
    case kSyncSysmem: return 0;
    case kPciConfigWrite:
    case kPciConfigRead: return 12;  // u32 addr, u32 val, i32 len
    case kBarWrite:
    case kBarRead: return 21;  // u64 addr, u64 val, u32 size, u8 memory
    case kSetIrqFd:
    case kDeviceReset: return 0;
    // SIZE_MAX marks a command the peer may not send. RET lands here too, since it only travels as
    // a reply.
    default: return SIZE_MAX;
  }
}

const char* CommandName(int32_t command) {
  switch (command) {
    case kSyncSysmem: return "SYNC_SYSMEM";
    case kRet: return "RET";
    case kPciConfigWrite: return "PCI_CFGWRITE";
    case kPciConfigRead: return "PCI_CFGREAD";
    case kBarWrite: return "BAR_WRITE";
    case kBarRead: return "BAR_READ";
    case kSetIrqFd: return "SET_IRQFD";
    case kDeviceReset: return "DEVICE_RESET";
    default: return "unknown";
  }
}

}  // namespace

// The payload buffer has a fixed size, so the announced size must be checked against
// kMaxPayloadBytes before reading into it.
struct ProxyServer::Message {
  int32_t command = 0;
  uint64_t size = 0;
  uint8_t payload[kMaxPayloadBytes] = {};
};

ProxyServer::ProxyServer(Machine& machine, PciFunction& function, int fd)
    : machine_(machine), function_(function), fd_(fd) {}

// Reads exactly `length` bytes. File descriptors that come with them (guest
// RAM regions, interrupt eventfds) are closed: the served device needs neither
// (the driver polls, and the frame buffer is device memory).
ProxyServer::ReadResult ProxyServer::ReadExactly(uint8_t* buffer, size_t length, bool* gotAny) {
  size_t done = 0;
  // A stream may deliver a 16-byte header as 10 bytes and then 6, so the loop continues from done.
  // A length of 0 returns Ok without touching the socket, which commands with no payload depend
  // on.
  while (done < length) {
    iovec io{buffer + done, length - done};
    // Room for kMaxFds descriptors, aligned as the CMSG macros require. The msghdr is rebuilt on
    // each pass because recvmsg overwrites its lengths.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxFds)];
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
    // A signal loses no data: the callback runs and the read resumes at the same position. A
    // handler installed with SA_RESTART would normally restart recvmsg without coming through
    // here.
    if (got < 0 && errno == EINTR) {
      if (onInterrupt_) {
        onInterrupt_();
      }
      continue;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        // cmsg_len includes the control header. On x86-64 two descriptors give 24 bytes, and (24 -
        // 16) / 4 = 2.
        size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; i++) {
          int received;
          std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
          close(received);
        }
      }
    }
    if (got < 0) {
      return ProxyServer::ReadResult::Error;
    }
    if (got == 0) {
      return ProxyServer::ReadResult::Closed;
    }
    done += static_cast<size_t>(got);
    *gotAny = true;
  }
  return ProxyServer::ReadResult::Ok;
}

// Returns Closed only when the stream ends before the first header byte. An end anywhere later is
// an Error with its text in error.
ProxyServer::ReadResult ProxyServer::ReadMessage(Message& message, std::string& error) {
  uint8_t header[kHeaderBytes];
  bool gotAny = false;
  ReadResult result = ReadExactly(header, sizeof header, &gotAny);
  if (result == ReadResult::Closed && !gotAny) {
    return ReadResult::Closed;  // between messages: the peer is done
  }
  if (result != ReadResult::Ok) {
    error = result == ReadResult::Closed ? "the stream ended inside a message header"
                                         : std::string("reading the socket failed: ") + std::strerror(errno);
    return ReadResult::Error;
  }
  // Bytes 4 to 7 of the header are padding and are not examined.
  message.command = Field<int32_t>(header, 0);
  message.size = Field<uint64_t>(header, 8);
  size_t minimum = MinimumPayload(message.command);
  if (minimum == SIZE_MAX) {
    error = "unknown command " + std::to_string(message.command);
    return ReadResult::Error;
  }
  // Must precede the payload read, which trusts this size. For BAR_WRITE, 20 bytes are refused and
  // 21 to 192 accepted.
  if (message.size > kMaxPayloadBytes || message.size < minimum) {
    error = std::string(CommandName(message.command)) + " with a payload of " + std::to_string(message.size) +
            " bytes (it takes " + std::to_string(minimum) + " to " + std::to_string(kMaxPayloadBytes) + ")";
    return ReadResult::Error;
  }
  gotAny = false;
  result = ReadExactly(message.payload, static_cast<size_t>(message.size), &gotAny);
  if (result != ReadResult::Ok) {
    error = result == ReadResult::Closed
                ? std::string("the stream ended inside the payload of ") + CommandName(message.command)
                : std::string("reading the socket failed: ") + std::strerror(errno);
    return ReadResult::Error;
  }
  return ReadResult::Ok;
}

// Builds a 24-byte message: command at 0, zero padding at 4, size 8 at 8 and the value at 16.
bool ProxyServer::SendRet(uint64_t value, std::string& error) {
  uint8_t reply[kHeaderBytes + 8] = {};
  int32_t command = kRet;
  uint64_t size = 8;
  std::memcpy(reply, &command, sizeof command);
  std::memcpy(reply + 8, &size, sizeof size);
  std::memcpy(reply + kHeaderBytes, &value, sizeof value);
  size_t done = 0;
  while (done < sizeof reply) {
    // With MSG_NOSIGNAL a vanished peer yields an error return instead of a SIGPIPE that could
    // kill the process. A partial send continues from done.
    ssize_t sent = send(fd_, reply + done, sizeof reply - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent <= 0) {
      error = std::string("writing the reply failed: ") + std::strerror(errno);
      return false;
    }
    done += static_cast<size_t>(sent);
  }
  return true;
}

bool ProxyServer::ConfigAccess(const Message& message, bool write, std::string& error) {
  uint32_t address = Field<uint32_t>(message.payload, 0);
  uint32_t value = Field<uint32_t>(message.payload, 4);
  int32_t length = Field<int32_t>(message.payload, 8);
  // The address is bounded before the sum, so the addition cannot wrap. Four bytes at 252 end at
  // 256 and pass; four at 254 end at 258 and are refused. Negative lengths fail the width test.
  if ((length != 1 && length != 2 && length != 4) || address >= 256 || address + static_cast<uint32_t>(length) > 256) {
    error = std::string(CommandName(message.command)) + " of " + std::to_string(length) + " bytes at " + Hex(address) +
            " is outside the 256-byte configuration space";
    return false;
  }
  // Stays 0 for a write, which is the acknowledgement the peer expects.
  uint64_t reply = 0;
  if (write) {
    function_.Write(static_cast<uint16_t>(address), static_cast<unsigned>(length), value);
    stats_.configWrites++;
  } else {
    reply = function_.Read(static_cast<uint16_t>(address), static_cast<unsigned>(length));
    stats_.configReads++;
  }
  return SendRet(reply, error);
}

bool ProxyServer::BarAccess(const Message& message, bool write, std::string& error) {
  uint64_t address = Field<uint64_t>(message.payload, 0);
  uint64_t value = Field<uint64_t>(message.payload, 8);
  uint32_t size = Field<uint32_t>(message.payload, 16);
  bool memory = message.payload[20] != 0;
  const std::string what =
      std::string(write ? "write" : "read") + " of " + std::to_string(size) + " bytes at " + Hex(address);
  // The width must be settled before the range test below subtracts it from the BAR length.
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    error = "BAR " + what + ": the width is not 1, 2, 4 or 8";
    return false;
  }
  bool inside = false;
  // A non-memory access skips the loop, so inside stays false and the I/O error text is chosen.
  for (unsigned bar = 0; bar < 6 && memory; bar++) {
    uint64_t base = function_.BarAddress(bar);
    uint64_t length = function_.BarSize(bar);
    // A zero length or base means the BAR is absent or unprogrammed. Comparing offsets avoids
    // overflow in address + size: in a 0x1000-byte BAR, offset 0xFFC passes for 4 bytes (limit
    // 0xFFC) but not for 8 (limit 0xFF8).
    inside |= length != 0 && base != 0 && address >= base && address - base <= length - size;
  }
  if (!inside || !function_.MemorySpaceEnabled()) {
    error = "BAR " + what +
            (memory ? " is outside every memory BAR of the device (or memory decode is off)"
                    : " is an I/O access; the device has no I/O BAR");
    return false;
  }
  uint64_t reply = 0;
  try {
    if (write) {
      machine_.MmioWrite(address, size, value);
      // Counted after the access returns, so a refused one appears in messages but not here.
      stats_.barWrites++;
    } else {
      reply = machine_.MmioRead(address, size);
      stats_.barReads++;
    }
  } catch (const StrictAccessError& refused) {
    error = "BAR " + what + " refused by the simulated hardware: " + refused.what();
    return false;
  }
  return SendRet(reply, error);
}

// Returns true to keep the session going, or false with error set to end it.
bool ProxyServer::Handle(const Message& message, std::string& error) {
  switch (message.command) {
    case kSyncSysmem:
    case kSetIrqFd: return true;  // no reply: one would desynchronise the stream
    case kPciConfigWrite: return ConfigAccess(message, true, error);
    case kPciConfigRead: return ConfigAccess(message, false, error);
    case kBarWrite: return BarAccess(message, true, error);
    case kBarRead: return BarAccess(message, false, error);
    case kDeviceReset:
      // The function keeps the state the scenario gave it: the engine's
      // hand-over state is what earlier firmware left, not a power-on reset.
      stats_.resets++;
      return SendRet(0, error);
    default: error = std::string("unexpected ") + CommandName(message.command) + " from the peer"; return false;
  }
}

SessionEnd ProxyServer::Serve() {
  SessionEnd end;
  for (;;) {
    Message message;
    std::string error;
    // Gives the callback a turn before the read may block, including for a signal that arrived
    // while the previous message was handled.
    if (onInterrupt_) {
      onInterrupt_();
    }
    ReadResult result = ReadMessage(message, error);
    if (result == ReadResult::Closed) {
      end.peerClosed = true;
      break;
    }
    if (result == ReadResult::Error) {
      end.reason = error;
      break;
    }
    // Counted before handling, so the message that ends the session is included.
    stats_.messages++;
    if (!Handle(message, error)) {
      end.reason = error;
      break;
    }
  }
  // The counters are not reset, so another Serve call on this object would add to them.
  end.stats = stats_;
  return end;
}

}  // namespace sim::proxy
