// The Windows tests' helper: starts a program as only a Windows caller can,
// with one of its standard streams a pipe in PIPE_NOWAIT mode or a named
// pipe, or at a console whose line input is off, and tells the system's own
// words for an error. Each check (the table at the end) says what the
// program must do.
//   windows-helper CHECK PROGRAM
// Exits 0 when the program behaved; otherwise 1, after a line on stderr.
// The behaviour tests drive it too, for what only they can watch:
//   windows-helper error-line CODE
//     prints the error line the program must write for a write that failed
//     with the system error CODE, in this system's words
//   windows-helper idle-input PROGRAM
//     as the input check, but once the program waits, prints "waiting
//     MARKER" (MARKER is on the program's command line) and reads a line
//     before typing the key, so that the tests can see it idle meanwhile
//   windows-helper console-without-line-input PROGRAM
//     at a console, turns its line input off and runs the program; the
//     tests type two keys, of which the second must be left

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "expected_output.h"

namespace {

std::string windows_report() { return expected_report("\r\n"); }

// How much longer than a clean run a run whose write fails may take: the
// failure is reported at once, not after a retry bound.
constexpr DWORD reported_at_once_ms = 1000;

int fail(char const* what) {
  (void)std::fprintf(stderr, "windows-helper: %s (error %lu)\n", what, ::GetLastError());
  return 1;
}

struct pipe_pair {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
};

bool make_pipe(pipe_pair& pipe) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreatePipe(&pipe.read, &pipe.write, &inheritable, 4096) != 0;
}

// Keeps an end the child must not hold: a program that held its own input's
// write end would never see it end, and outlive a failed check.
bool keep_to_this_process(HANDLE end) {
  return ::SetHandleInformation(end, HANDLE_FLAG_INHERIT, 0) != 0;
}

bool set_nowait(HANDLE end) {
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  return ::SetNamedPipeHandleState(end, &mode, nullptr, nullptr) != 0;
}

bool start(char const* program, HANDLE input, HANDLE output, PROCESS_INFORMATION& child,
           HANDLE errors = ::GetStdHandle(STD_ERROR_HANDLE), std::string const& argument = "") {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = errors;
  std::string command = std::string("\"") + program + "\"";
  if (!argument.empty()) {
    command += " " + argument;
  }
  return ::CreateProcessA(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &child) != 0;
}

// Reads from a PIPE_NOWAIT or ordinary pipe until count bytes arrived or the limit passed.
std::string read_bytes(HANDLE pipe, std::size_t count) {
  std::string content;
  DWORD const start_ms = ::GetTickCount();
  char chunk[4096];
  while (content.size() < count && ::GetTickCount() - start_ms < static_cast<DWORD>(run_limit_ms)) {
    DWORD available = 0;
    if (::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) == 0) {
      break;
    }
    if (available == 0) {
      ::Sleep(5);
      continue;
    }
    DWORD got = 0;
    DWORD const wanted =
        static_cast<DWORD>(std::min<std::size_t>(sizeof chunk, count - content.size()));
    if (::ReadFile(pipe, chunk, wanted, &got, nullptr) == 0) {
      break;
    }
    content.append(chunk, got);
  }
  return content;
}

// What a pipe still holds once its writers are done: read until it is empty
// (PIPE_NOWAIT) or closed.
std::string read_rest(HANDLE pipe) {
  std::string content;
  char chunk[4096];
  DWORD got = 0;
  while (::ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
    content.append(chunk, got);
  }
  return content;
}

int finish(PROCESS_INFORMATION const& child, DWORD expected_status = 0) {
  if (::WaitForSingleObject(child.hProcess, static_cast<DWORD>(run_limit_ms)) != WAIT_OBJECT_0) {
    ::TerminateProcess(child.hProcess, 255);
    return fail("the program did not end in time");
  }
  DWORD status = 0;
  ::GetExitCodeProcess(child.hProcess, &status);
  if (status != expected_status) {
    (void)std::fprintf(stderr, "windows-helper: the program exited with status %lu\n", status);
    return 1;
  }
  return 0;
}

// Writes text as it is: the C library's streams would add carriage returns.
void say(HANDLE stream, std::string const& text) {
  DWORD written = 0;
  (void)::WriteFile(stream, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// Reads standard input up to a line end or its end.
void read_line() {
  char byte = 0;
  DWORD got = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) != 0 && got == 1 &&
         byte != '\n') {
  }
}

// Standard input an empty PIPE_NOWAIT pipe: the program must wait for the key,
// then take exactly one byte. Watched, it says so and waits for a line first.
int wait_for_input(char const* program, bool watched) {
  pipe_pair input;
  pipe_pair output;
  if (!make_pipe(input) || !make_pipe(output) || !set_nowait(input.read) ||
      !keep_to_this_process(input.write) || !keep_to_this_process(output.read)) {
    return fail("cannot set up the pipes");
  }
  PROCESS_INFORMATION child{};
  std::string const marker = "idle-input-" + std::to_string(::GetCurrentProcessId());
  if (!start(program, input.read, output.write, child, ::GetStdHandle(STD_ERROR_HANDLE),
             watched ? marker : "")) {
    return fail("cannot start the program");
  }
  ::CloseHandle(output.write);
  if (std::string const report = read_bytes(output.read, windows_report().size());
      report != windows_report()) {
    return fail("the report did not arrive before the wait");
  }
  if (::WaitForSingleObject(child.hProcess, static_cast<DWORD>(still_waiting_ms)) != WAIT_TIMEOUT) {
    return fail("the program ended without waiting for its key");
  }
  if (watched) {
    say(::GetStdHandle(STD_OUTPUT_HANDLE), "waiting " + marker + "\n");
    read_line();
  }
  DWORD written = 0;
  if (::WriteFile(input.write, "kx", 2, &written, nullptr) == 0 || written != 2) {
    return fail("cannot type the key");
  }
  if (int const failed = finish(child); failed != 0) {
    return failed;
  }
  if (read_rest(input.read) != "x") {
    return fail("the program did not leave the rest of the input");
  }
  return 0;
}

int check_input(char const* program) { return wait_for_input(program, false); }

// Standard input the write end of a PIPE_NOWAIT pipe whose read end stays
// open: reading it fails at once, and that ends the wait.
int check_write_end_input(char const* program) {
  pipe_pair input;
  pipe_pair output;
  if (!make_pipe(input) || !make_pipe(output) || !set_nowait(input.write)) {
    return fail("cannot set up the pipes");
  }
  PROCESS_INFORMATION child{};
  if (!start(program, input.write, output.write, child)) {
    return fail("cannot start the program");
  }
  ::CloseHandle(output.write);
  if (read_bytes(output.read, windows_report().size()) != windows_report()) {
    return fail("the report did not arrive");
  }
  return finish(child);
}

// A full PIPE_NOWAIT pipe for standard output, with the key already typed on
// standard input; returns how many bytes fill it, or 0 on failure.
std::size_t start_with_full_output(char const* program, pipe_pair& output,
                                   PROCESS_INFORMATION& child, HANDLE errors) {
  pipe_pair input;
  DWORD written = 0;
  if (!make_pipe(input) || !make_pipe(output) || !set_nowait(output.write) ||
      ::WriteFile(input.write, "k", 1, &written, nullptr) == 0) {
    return 0;
  }
  std::size_t filler = 0;
  char const block[512] = {};
  while (::WriteFile(output.write, block, sizeof block, &written, nullptr) != 0 && written > 0) {
    filler += written;
  }
  if (!start(program, input.read, output.write, child, errors)) {
    return 0;
  }
  ::CloseHandle(output.write);
  return filler;
}

// Standard output a full PIPE_NOWAIT pipe, drained only later: the program
// must wait for room, then deliver its report whole.
int check_output(char const* program) {
  pipe_pair output;
  PROCESS_INFORMATION child{};
  std::size_t const filler =
      start_with_full_output(program, output, child, ::GetStdHandle(STD_ERROR_HANDLE));
  if (filler == 0) {
    return fail("cannot start the program on a full pipe");
  }
  if (::WaitForSingleObject(child.hProcess, static_cast<DWORD>(still_waiting_ms)) != WAIT_TIMEOUT) {
    return fail("the program ended without waiting for room");
  }
  std::string const drained = read_bytes(output.read, filler + windows_report().size());
  if (drained.size() < filler || drained.substr(filler) != windows_report()) {
    (void)std::fprintf(stderr, "windows-helper: after %zu bytes of filler, got %zu bytes\n", filler,
                       drained.size());
    return fail("the report did not arrive whole");
  }
  return finish(child);
}

// Standard output a full PIPE_NOWAIT pipe that nobody reads: the program
// must give up in bounded time, report a write error and fail.
int check_unread_output(char const* program) {
  pipe_pair output;
  pipe_pair errors;
  PROCESS_INFORMATION child{};
  if (!make_pipe(errors) || start_with_full_output(program, output, child, errors.write) == 0) {
    return fail("cannot start the program on a full pipe");
  }
  ::CloseHandle(errors.write);
  if (int const failed = finish(child, 1); failed != 0) {
    return failed;
  }
  std::string const error_line = read_rest(errors.read);
  if (!error_line.starts_with(expected_error_label) || !error_line.ends_with("\r\n")) {
    (void)std::fprintf(stderr, "windows-helper: stderr was \"%s\"\n", error_line.c_str());
    return fail("no write error reported");
  }
  return 0;
}

// The system's own description of error, in its own language, as
// FormatMessage gives it, without the line end it ends in.
std::string system_description(DWORD error) {
  std::array<char, 1024> text{};
  DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       0, text.data(), static_cast<DWORD>(text.size()), nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n')) {
    --length;
  }
  return {text.data(), length};
}

std::string expected_error_line(DWORD error) {
  return std::string(expected_error_label) + system_description(error) + "\r\n";
}

// Runs the program with the key typed and standard output given; returns how
// long it took to end, or MAXDWORD if it did not end in time.
DWORD timed_run(char const* program, HANDLE output, HANDLE errors) {
  pipe_pair input;
  DWORD written = 0;
  PROCESS_INFORMATION child{};
  if (!make_pipe(input) || ::WriteFile(input.write, "k", 1, &written, nullptr) == 0) {
    return MAXDWORD;
  }
  DWORD const start_ms = ::GetTickCount();
  if (!start(program, input.read, output, child, errors) ||
      ::WaitForSingleObject(child.hProcess, static_cast<DWORD>(run_limit_ms)) != WAIT_OBJECT_0) {
    return MAXDWORD;
  }
  return ::GetTickCount() - start_ms;
}

// Standard output a pipe whose reader has gone: the failure is reported at
// once, in the system's own words for it. A clean run on the same input is
// the yardstick for how long Wine takes to start a program.
int check_failed_write(char const* program) {
  pipe_pair clean_output;
  pipe_pair broken_output;
  pipe_pair errors;
  if (!make_pipe(clean_output) || !make_pipe(broken_output) || !make_pipe(errors)) {
    return fail("cannot set up the pipes");
  }
  ::CloseHandle(broken_output.read);
  DWORD written = 0;
  if (::WriteFile(broken_output.write, "r", 1, &written, nullptr) != 0) {
    return fail("a pipe without a reader took a write");
  }
  std::string const expected = expected_error_line(::GetLastError());
  DWORD const clean_ms = timed_run(program, clean_output.write, ::GetStdHandle(STD_ERROR_HANDLE));
  DWORD const failed_ms = timed_run(program, broken_output.write, errors.write);
  ::CloseHandle(errors.write);
  if (clean_ms == MAXDWORD || failed_ms == MAXDWORD) {
    return fail("the program did not run to its end in time");
  }
  if (std::string const error_line = read_rest(errors.read); error_line != expected) {
    (void)std::fprintf(stderr, "windows-helper: stderr was \"%s\", not \"%s\"\n",
                       error_line.c_str(), expected.c_str());
    return fail("not the system's description of the error");
  }
  if (failed_ms > clean_ms + reported_at_once_ms) {
    (void)std::fprintf(stderr, "windows-helper: a failed write took %lu ms, a clean run %lu ms\n",
                       failed_ms, clean_ms);
    return fail("the failure was not reported at once");
  }
  return 0;
}

// A console whose line input is off, as a Windows caller may leave it: the
// program takes one key, and the next stays for this caller. The tests type
// both keys at once, on the terminal Wine's console reads.
int check_console_without_line_input(char const* program) {
  HANDLE const console = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (::GetConsoleMode(console, &mode) == 0 ||
      ::SetConsoleMode(console,
                       mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) == 0) {
    return fail("standard input is no console whose mode can be set");
  }
  PROCESS_INFORMATION child{};
  if (!start(program, console, ::GetStdHandle(STD_OUTPUT_HANDLE), child)) {
    return fail("cannot start the program");
  }
  if (int const failed = finish(child); failed != 0) {
    return failed;
  }
  std::array<wchar_t, 16> left{};
  DWORD got = 0;
  if (::WaitForSingleObject(console, static_cast<DWORD>(still_waiting_ms)) != WAIT_OBJECT_0 ||
      ::ReadConsoleW(console, left.data(), static_cast<DWORD>(left.size()), &got, nullptr) == 0 ||
      std::wstring_view(left.data(), got) != L"l") {
    return fail("the program did not leave the second key");
  }
  return 0;
}

// A named pipe's server end, which the program inherits as its standard
// input, as a server process hands a connection over.
HANDLE make_named_pipe(std::string const& name, DWORD mode) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, mode, 1, 4096, 4096, 0, &inheritable);
}

std::string pipe_name(char const* kind) {
  return std::string("\\\\.\\pipe\\result-report-") + kind + "-" +
         std::to_string(::GetCurrentProcessId());
}

HANDLE connect_client(std::string const& name) {
  return ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// Runs the program with standard input the server end given: the report
// must arrive, and the program end by itself.
int run_on_named_pipe(char const* program, HANDLE server) {
  pipe_pair output;
  if (!make_pipe(output) || !keep_to_this_process(output.read)) {
    return fail("cannot set up the output pipe");
  }
  PROCESS_INFORMATION child{};
  if (!start(program, server, output.write, child)) {
    return fail("cannot start the program");
  }
  ::CloseHandle(output.write);
  if (read_bytes(output.read, windows_report().size()) != windows_report()) {
    return fail("the report did not arrive");
  }
  return finish(child);
}

// A message-mode pipe hands over one byte of a message, and says there is
// more: the program takes that byte, and the rest of the message and the
// message after it stay for this caller.
int check_message_pipe_input(char const* program) {
  std::string const name = pipe_name("message");
  HANDLE const server =
      make_named_pipe(name, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT);
  HANDLE const client =
      server == INVALID_HANDLE_VALUE ? INVALID_HANDLE_VALUE : connect_client(name);
  DWORD written = 0;
  if (client == INVALID_HANDLE_VALUE || ::WriteFile(client, "kx", 2, &written, nullptr) == 0 ||
      ::WriteFile(client, "next", 4, &written, nullptr) == 0) {
    return fail("cannot set up the message-mode pipe");
  }
  if (int const failed = run_on_named_pipe(program, server); failed != 0) {
    return failed;
  }
  std::array<char, 16> rest{};
  DWORD got = 0;
  if (::ReadFile(server, rest.data(), static_cast<DWORD>(rest.size()), &got, nullptr) == 0 ||
      std::string_view(rest.data(), got) != "x" ||
      ::ReadFile(server, rest.data(), static_cast<DWORD>(rest.size()), &got, nullptr) == 0 ||
      std::string_view(rest.data(), got) != "next") {
    return fail("the program did not leave the rest of the message and the next one");
  }
  return 0;
}

// A named pipe still listening for its client can never be read: reading it
// fails at once, and that ends the wait.
int check_listening_pipe_input(char const* program) {
  HANDLE const server = make_named_pipe(pipe_name("listening"), PIPE_TYPE_BYTE | PIPE_WAIT);
  if (server == INVALID_HANDLE_VALUE) {
    return fail("cannot make the named pipe");
  }
  return run_on_named_pipe(program, server);
}

// A named pipe whose client has gone, disconnected by its server: the same.
int check_disconnected_pipe_input(char const* program) {
  std::string const name = pipe_name("disconnected");
  HANDLE const server = make_named_pipe(name, PIPE_TYPE_BYTE | PIPE_WAIT);
  HANDLE const client =
      server == INVALID_HANDLE_VALUE ? INVALID_HANDLE_VALUE : connect_client(name);
  if (client == INVALID_HANDLE_VALUE || ::CloseHandle(client) == 0 ||
      ::DisconnectNamedPipe(server) == 0) {
    return fail("cannot set up the disconnected pipe");
  }
  return run_on_named_pipe(program, server);
}

int print_error_line(char const* code) {
  say(::GetStdHandle(STD_OUTPUT_HANDLE),
      expected_error_line(static_cast<DWORD>(std::strtoul(code, nullptr, 10))));
  return 0;
}

struct check {
  std::string_view name;
  int (*run)(char const* program);
};

// tests/CMakeLists.txt makes each a ctest case, reading the names from the
// lines that begin with `check{"`.
constexpr std::array checks{
    check{"input", check_input},
    check{"output", check_output},
    check{"unread-output", check_unread_output},
    check{"write-end-input", check_write_end_input},
    check{"failed-write", check_failed_write},
    check{"message-pipe-input", check_message_pipe_input},
    check{"listening-pipe-input", check_listening_pipe_input},
    check{"disconnected-pipe-input", check_disconnected_pipe_input},
};

}  // namespace

int main(int argc, char** argv) {
  std::string_view const mode = argc > 1 ? argv[1] : "";
  if (argc == 3 && mode == "error-line") {
    return print_error_line(argv[2]);
  }
  if (argc == 3 && mode == "idle-input") {
    return wait_for_input(argv[2], true);
  }
  if (argc == 3 && mode == "console-without-line-input") {
    return check_console_without_line_input(argv[2]);
  }
  for (check const& known : checks) {
    if (argc == 3 && mode == known.name) {
      return known.run(argv[2]);
    }
  }
  (void)std::fprintf(stderr,
                     "usage: windows-helper CHECK PROGRAM (see the source for the checks)\n");
  return 2;
}
