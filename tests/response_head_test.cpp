/*
 * Feeds whole response heads as raw text to parse_response_head and compares what comes back. The
 * first test lists heads that are accepted, with the fields expected from them; the second lists
 * heads that are refused, with the exact one-line error. Both walk a table of named cases, so a
 * rule of the parser is pinned by a row in the table on its side.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/response_head.hpp"

namespace velmarion {
namespace {

TEST(ResponseHead, ReadsTheStatusAndTheFieldsTheClientActsOn) {
  struct Case {
    const char* name;
    std::string head;
    // Filled in order with the status, the reason, the Location and the body length. The last two
    // are optional, and absent differs from empty: a bare "Location:" gives "", a head without one
    // gives std::nullopt.
    ResponseHead expected;
  };
  // Two of the lengths straddle a limit: 9223372036854775807 is 2^63 - 1 and is kept,
  // 9223372036854775808 is one more and is skipped, so the 5 read before it stands. "+7, 8" gives
  // 7, since a leading plus is allowed and reading stops at the comma.
  const Case cases[] = {
      {"a plain answer with its length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n",
       {200, "OK", std::nullopt, 5}},
      {"an HTTP/2 status line without a reason", "HTTP/2 404 \r\ncontent-length: 0\r\n\r\n",
       {404, "", std::nullopt, 0}},
      {"a reason of several words, spaces around it", "HTTP/1.0 503   Service Unavailable \r\n",
       {503, "Service Unavailable", std::nullopt, std::nullopt}},
      {"a redirect, field names in any case", "HTTP/1.1 302 Found\r\nLOCATION:  /next \r\n\r\n",
       {302, "Found", "/next", std::nullopt}},
      {"an empty Location is still a Location", "HTTP/1.1 301 Moved\r\nLocation:\r\n\r\n",
       {301, "Moved", "", std::nullopt}},
      {"the last of two Locations", "HTTP/1.1 302 Found\r\nLocation: /a\r\nLocation: /b\r\n",
       {302, "Found", "/b", std::nullopt}},
      {"lines ending in LF alone", "HTTP/1.1 200 OK\nContent-Length: 12\n\n",
       {200, "OK", std::nullopt, 12}},
      // the length is read as the transfer reads it, which delimits the body by it
      {"of two lengths the last", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n"
       "Content-Length: 9\r\n\r\n", {200, "OK", std::nullopt, 9}},
      {"what follows the digits is passed over", "HTTP/1.1 200 OK\r\nContent-Length: +7, 8\r\n",
       {200, "OK", std::nullopt, 7}},
      {"the largest length there is", "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n",
       {200, "OK", std::nullopt, 9223372036854775807u}},
      {"a length beyond it is passed over", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
       "Content-Length: 9223372036854775808\r\n\r\n", {200, "OK", std::nullopt, 5}},
      {"a chunked body announces no length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
       "Transfer-Encoding: gzip, Chunked\r\n\r\n", {200, "OK", std::nullopt, std::nullopt}},
      {"a status without a body announces no length", "HTTP/1.1 204 No Content\r\n"
       "Content-Length: 5\r\n\r\n", {204, "No Content", std::nullopt, std::nullopt}},
      {"fields of no interest, folded lines and a colon-less line are passed over",
       "HTTP/1.1 200 OK\r\nX-Location: /no\r\nLocation : /no\r\n Location: /no\r\ngarbage\r\n"
       "Content-Type: text/plain\r\n\r\n", {200, "OK", std::nullopt, std::nullopt}},
      {"a head cut off before its blank line", "HTTP/1.1 200 OK\r\nContent-Length: 3",
       {200, "OK", std::nullopt, 3}},
  };
  for (const Case& c : cases) {
    Result<ResponseHead> head = parse_response_head(c.head);
    // The assertion comes before the dereference, as a refused head holds no value to compare. The
    // error text is streamed only on failure, so error() is not called on a head that was read.
    ASSERT_TRUE(head) << c.name << ": " << head.error().one_line();
    EXPECT_EQ(*head, c.expected) << c.name;
  }
}

TEST(ResponseHead, RefusesAHeadItCannotReadWithANeutralTransportError) {
  struct Case {
    const char* name;
    std::string head;
    std::string error;
  };
  const std::string no_status = "invalid response head: it does not begin with a status line";
  // Shared by rows that break different rules: "20" and "2000" have the wrong length, "abc" has
  // the right length but no digits, and "099" has three digits but lies below 100.
  const std::string no_code = "invalid response head: the status line has no three-digit status code";
  // "+-5" is refused although "+7, 8" is accepted in the other table, and a good length earlier in
  // the head does not rescue a bad one after it.
  const std::string not_a_number = "invalid response head: a Content-Length is not a number";
  const Case cases[] = {
      {"nothing at all", "", no_status},
      {"a field before the status line", "Content-Length: 5\r\nHTTP/1.1 200 OK\r\n\r\n",
       no_status},
      {"a status line of another protocol", "ICY 200 OK\r\n\r\n", no_status},
      {"no code", "HTTP/1.1\r\n\r\n", "invalid response head: the status line has no status code"},
      {"two digits", "HTTP/1.1 20 OK\r\n\r\n", no_code},
      {"four digits", "HTTP/1.1 2000 OK\r\n\r\n", no_code},
      {"a code below 100", "HTTP/1.1 099 Odd\r\n\r\n", no_code},
      {"letters for a code", "HTTP/1.1 abc\r\n\r\n", no_code},
      {"a negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", not_a_number},
      {"an empty length", "HTTP/1.1 200 OK\r\nContent-Length:\r\n\r\n", not_a_number},
      {"a length of letters", "HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", not_a_number},
      {"a bad length after a good one", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
       "Content-Length: +-5\r\n\r\n", not_a_number},
      {"bytes after the blank line", "HTTP/1.1 200 OK\r\n\r\nbody",
       "invalid response head: bytes follow the blank line that ends it"},
  };
  for (const Case& c : cases) {
    Result<ResponseHead> head = parse_response_head(c.head);
    ASSERT_FALSE(head) << c.name;
    EXPECT_EQ(head.error().one_line(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace velmarion
