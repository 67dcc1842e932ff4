// Starts a program with one of its standard streams a pipe in PIPE_NOWAIT
// mode, as a Windows caller may hand it over, and checks that the program
// still waits for its key and delivers its whole report, or, when nobody ever
// reads its output, gives up and says so instead of trying for ever; or, with
// standard input the write end of such a pipe, which can never be read, ends
// at once instead of taking the refusal for "no data yet".
//   nowait-pipe input|output|unread-output|write-end-input PROGRAM
// Exits 0 when the program behaved; otherwise 1, after a line on stderr.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "expected_output.h"

namespace {

std::string expected_report() {
  return std::string(expected_result_line) + "\r\n" + std::string(expected_prompt);
}
constexpr DWORD still_waiting_ms = 500;
constexpr DWORD run_limit_ms = 30000;

int fail(char const* what) {
  (void)std::fprintf(stderr, "nowait-pipe: %s (error %lu)\n", what, ::GetLastError());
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

bool set_nowait(HANDLE end) {
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  return ::SetNamedPipeHandleState(end, &mode, nullptr, nullptr) != 0;
}

bool start(char const* program, HANDLE input, HANDLE output, PROCESS_INFORMATION& child,
           HANDLE errors = ::GetStdHandle(STD_ERROR_HANDLE)) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = errors;
  std::string command = std::string("\"") + program + "\"";
  return ::CreateProcessA(program, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                          &startup, &child) != 0;
}

// Reads from a PIPE_NOWAIT or ordinary pipe until count bytes arrived or the limit passed.
std::string read_bytes(HANDLE pipe, std::size_t count) {
  std::string content;
  DWORD const start_ms = ::GetTickCount();
  char chunk[4096];
  while (content.size() < count && ::GetTickCount() - start_ms < run_limit_ms) {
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
  if (::WaitForSingleObject(child.hProcess, run_limit_ms) != WAIT_OBJECT_0) {
    ::TerminateProcess(child.hProcess, 255);
    return fail("the program did not end in time");
  }
  DWORD status = 0;
  ::GetExitCodeProcess(child.hProcess, &status);
  if (status != expected_status) {
    (void)std::fprintf(stderr, "nowait-pipe: the program exited with status %lu\n", status);
    return 1;
  }
  return 0;
}

// Standard input an empty PIPE_NOWAIT pipe: the program must wait for the key,
// then take exactly one byte.
int check_input(char const* program) {
  pipe_pair input;
  pipe_pair output;
  if (!make_pipe(input) || !make_pipe(output) || !set_nowait(input.read)) {
    return fail("cannot set up the pipes");
  }
  PROCESS_INFORMATION child{};
  if (!start(program, input.read, output.write, child)) {
    return fail("cannot start the program");
  }
  ::CloseHandle(output.write);
  if (std::string const report = read_bytes(output.read, expected_report().size());
      report != expected_report()) {
    return fail("the report did not arrive before the wait");
  }
  if (::WaitForSingleObject(child.hProcess, still_waiting_ms) != WAIT_TIMEOUT) {
    return fail("the program ended without waiting for its key");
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
  if (read_bytes(output.read, expected_report().size()) != expected_report()) {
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
  if (::WaitForSingleObject(child.hProcess, still_waiting_ms) != WAIT_TIMEOUT) {
    return fail("the program ended without waiting for room");
  }
  std::string const drained = read_bytes(output.read, filler + expected_report().size());
  if (drained.size() < filler || drained.substr(filler) != expected_report()) {
    (void)std::fprintf(stderr, "nowait-pipe: after %zu bytes of filler, got %zu bytes\n", filler,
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
    (void)std::fprintf(stderr, "nowait-pipe: stderr was \"%s\"\n", error_line.c_str());
    return fail("no write error reported");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "input") == 0) {
    return check_input(argv[2]);
  }
  if (argc == 3 && std::strcmp(argv[1], "output") == 0) {
    return check_output(argv[2]);
  }
  if (argc == 3 && std::strcmp(argv[1], "unread-output") == 0) {
    return check_unread_output(argv[2]);
  }
  if (argc == 3 && std::strcmp(argv[1], "write-end-input") == 0) {
    return check_write_end_input(argv[2]);
  }
  (void)std::fprintf(stderr,
                     "usage: nowait-pipe input|output|unread-output|write-end-input PROGRAM\n");
  return 2;
}
