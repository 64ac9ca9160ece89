#pragma once

// Interrupts from the user or the system: SIGINT, SIGTERM and SIGHUP on
// POSIX; Ctrl+C, Ctrl+Break and the console window's close on Windows. Once
// caught they only record themselves; the child-process waits watch for
// them, and the batch ends after cleaning up. One implementation per
// platform, in system-posix.cc and system-win32.cc.

#include <cstdint>
#include <optional>
#include <string>

namespace brisquel {

/// An interrupt that arrived.
struct interrupt {
  /// The signal's number on POSIX; the console event's type on Windows.
  int number = 0;
  /// "SIGINT", "SIGTERM", "SIGHUP"; "Ctrl+C", "Ctrl+Break", "console close".
  std::string name;
};

/// From now on, records interrupts instead of letting them end the process.
/// A signal that was ignored when it is first called (SIGHUP under nohup,
/// SIGINT in a script's background job) stays ignored, as shells and the
/// POSIX tools keep it, and children started later inherit it ignored.
/// Calling it again changes nothing.
void catch_interrupts();

/// Whether the POSIX signal `number` was found ignored by catch_interrupts()
/// and left so. Always false on Windows and before catch_interrupts().
bool interrupt_ignored_from_start(int number);

/// The first interrupt recorded since catch_interrupts(), or nothing. Safe
/// to call at any time, and cheap enough for a wait's every round.
std::optional<interrupt> received_interrupt();

/// The exit status of a run ended by `i`, as the platform's shells expect:
/// 128 + the signal's number on POSIX, 0xC000013A on Windows.
int interrupt_exit_status(const interrupt& i);

/// What a wait can watch beside its own handles: a descriptor that becomes
/// readable (POSIX), or a manual-reset event that becomes set (Windows, the
/// HANDLE's value), once an interrupt has been recorded; it stays so. -1 on
/// POSIX and 0 on Windows before catch_interrupts().
std::intptr_t interrupt_notice();

}  // namespace brisquel
