// The manual's DESCRIPTION, on what ends the wait and what it takes: one
// character, the end of input, or a read that fails; a stream that can never
// be read ends it at once; exactly one byte is taken from a pipe, a file, a
// socket or a pseudo-terminal's master side, one datagram from a datagram
// socket, where an empty one is neither a key nor the end of input; the rest
// is left for whatever reads next.

#include <gtest/gtest.h>

#include <string>

#include "expectations.h"
#include "fixtures.h"
#include "process.h"

namespace {

using table_cases::operator<<;  // NOLINT(misc-unused-using-decls): gtest prints cases with it

struct source_case {
  char const* name;
  input_end (*make_input)(std::string const& content);
  std::string content;  // what the file, pipe or terminal holds before the start
  std::string left;     // what must still be there afterwards
};

class Source : public testing::TestWithParam<source_case> {};

TEST_P(Source, TakesExactlyOneByteAndLeavesTheRest) {
  source_case const& c = GetParam();
  input_end const input = c.make_input(c.content);
  expect_clean_run({.input = input.given.fd});
  EXPECT_EQ(read_available(input.given.fd), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Input, Source,
    testing::Values(
        source_case{"empty_file", from_file, "", ""}, source_case{"empty_pipe", from_pipe, "", ""},
        source_case{"dev_null", from_dev_null, "", ""}, source_case{"closed", from_closed, "", ""},
        source_case{"directory", from_directory, "", ""},
        source_case{"one_byte_pipe", from_pipe, "q", ""},
        source_case{"many_from_file", from_file, "xyz\nnext line\n", "yz\nnext line\n"},
        source_case{"many_from_pipe", from_pipe, "xyz\nnext line\n", "yz\nnext line\n"},
        source_case{"newline_first_pipe", from_pipe, "\n\n", "\n"},
        // Most of a pipe's buffer: a reader that buffers its input would drain it.
        source_case{"large_pipe", from_pipe, std::string(60000, 'k'), std::string(59999, 'k')},
        // Streams that can never be read: the read fails at once and ends the wait.
        source_case{"pipe_write_end", from_pipe_write_end, "", ""},
        source_case{"write_only_terminal", from_write_only_terminal, "", ""},
        source_case{"listening_socket", from_listening_socket, "", ""}),
    case_name{});

// A terminal's master side is a byte stream, not typed lines: it loses one
// byte (its terminal turned each line feed into carriage return and line
// feed). Wine's console would read the terminal itself.
INSTANTIATE_TEST_SUITE_P(
    PosixInput, Source,
    testing::Values(source_case{"terminal_controller", from_terminal_controller, "abc\ndef\n",
                                "bc\r\ndef\r\n"},
                    source_case{"unix_datagrams_empty_first", from_unix_datagrams, "xyz", "next"},
                    source_case{"udp_datagrams_empty_first", from_udp_datagrams, "xyz", "next"},
                    source_case{"seqpacket_empty_record", from_empty_record, "xyz", "xyz"}),
    case_name{});

}  // namespace
