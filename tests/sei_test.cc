/*
 * Checks how find_sei picks a camera's name, local date, time and GMT offset out of a raw video
 * buffer, and what it logs on the way. Small builders make records, wrap them in H.264 or HEVC SEI
 * units and damage them at chosen bytes. Two parameterized suites feed those buffers to the scan
 * and compare the results as text: one covers framing, cuts, names and dates, the other escaped
 * and unescaped payloads. The debug tests compare whole log lines, so a change of wording, order
 * or numbering in the scan's log breaks them. A last test moves one record through 300 offsets to
 * exercise the scan's skipping.
 */
#include "metadata/sei.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/calendar.h"
#include "tests/test_support.h"
#include "tools/test_video.h"

namespace brisquel {
namespace {

using test_video::bytes;
using test_video::camera_record;
using test_video::payload_escaping;
using test_video::record_fields;
using test_video::sei_nal;
using test_video::video_codec;

// The parts are laid end to end with nothing between them, so an offset in the result is the sum
// of the sizes before it.
bytes join(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

bytes h264(const bytes& payload) { return sei_nal(video_codec::h264, payload); }
bytes hevc(const bytes& payload) { return sei_nal(video_codec::hevc, payload); }

// The tests count on this layout: a 16-byte identifier, a tag in bytes 16 to 19, the timestamp in
// 24 to 27 with its low byte first, the name from byte 28 and the GMT offset in byte 60. A length
// of 61 therefore ends the record right at its offset byte. The default timestamp is 1973-03-03
// 09:46:40 UTC, which at -5 reads 04:46:40.
bytes record(std::string name, std::uint32_t timestamp = 100000000,
             std::int8_t offset = -5, std::size_t length = 64) {
  return camera_record({std::move(name), timestamp, offset, length});
}

// A slice NAL unit of compressed-looking bytes, for context around records.
bytes slice(std::size_t size, std::uint8_t seed) {
  // These five bytes count towards positions: slice(10, 9) is 15 bytes long, so a unit joined
  // after it starts at position 15.
  bytes s = {0, 0, 0, 1, 0x65};
  for (std::size_t i = 0; i < size; ++i) {
    // The result lies between 40 and 239 and so is never zero. The body cannot form a start code
    // by chance, whatever the seed.
    s.push_back(static_cast<std::uint8_t>((seed + i * 37) % 200 + 40));
  }
  return s;
}

// Here n must not exceed b.size(), as the end iterator is not checked.
bytes first_bytes(const bytes& b, std::size_t n) {
  return bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
}

// Turns a four-byte start code into the three-byte form 00 00 01. The buffer must not be empty.
bytes drop_first_byte(const bytes& b) { return bytes(b.begin() + 1, b.end()); }

// The buffer comes in by value, so the caller's record stays intact and can serve for the expected
// values too. The index must lie inside the buffer.
bytes with_byte(bytes b, std::size_t at, std::uint8_t value) {
  b[at] = value;
  return b;
}

// What the default record must read as. The UTC seconds are not set here, since describe() leaves
// them out of the comparison.
sei_info lobby{"Lobby", "03-03-1973", "04:46:40", -5};

// An expected value of nullopt means that the scan must find nothing.
struct scan_case {
  std::string name;
  bytes data;
  std::optional<sei_info> expected;
};

// Comparing text makes a failure show every compared field at once, and puts "nothing" on the same
// footing as a record. The quotes around the name make a leading space visible.
std::string describe(const std::optional<sei_info>& r) {
  if (!r) return "nothing";
  return "{'" + r->camera_name + "', " + r->date + ", " + r->time + ", " +
         std::to_string(r->gmt_offset) + "}";
}

// GoogleTest finds this by its name and argument type and prints the case name instead of the
// buffer's bytes.
void PrintTo(const scan_case& c, std::ostream* os) { *os << c.name; }

class FindSei : public ::testing::TestWithParam<scan_case> {};

TEST_P(FindSei, FindsTheFirstRecordThatParses) {
  const scan_case& c = GetParam();
  testing::log_capture capture;
  auto quiet = find_sei(c.data);
  EXPECT_EQ(describe(quiet), describe(c.expected));
  // This must come before the debug scan below, whose lines would land in the same capture.
  EXPECT_TRUE(capture.messages().empty()) << "a quiet scan logged";
  // Debug mode changes only what is logged.
  EXPECT_EQ(describe(find_sei(c.data, scan_log::debug)), describe(c.expected));
}

// The cut cases count from the unit's start: four start code bytes, unit type, payload type and
// one size byte make 7. Keeping 68 bytes leaves 61 of payload, just enough to hold the offset at
// byte 60, while 66 leaves 59 and fails. A record that fails to parse does not end the scan; a
// later valid one is still returned.
std::vector<scan_case> scan_cases() {
  // 305 bytes without a record, put ahead of some units to show that the scan gets past ordinary
  // data.
  bytes x = slice(300, 7);
  // Names are trimmed before control characters are dropped: a leading tab and space both go, but
  // a space behind 01 survives. A name with no zero byte runs past its 32-byte field: the offset
  // byte 02 is dropped as a control character and "xy" is added. Literals are split after an
  // escape such as \x1C because a following C or a would be read as more hex digits. Local time
  // may leave the timestamp's range: 0 at -128 hours is 5 days and 8 hours before 1970, so
  // 12-26-1969 16:00:00.
  return {
      {"H264Record", h264(record("Lobby")), lobby},
      {"HevcRecord", hevc(record("Lobby")), lobby},
      {"RecordAmongOtherUnits", join({x, h264(record("Lobby")), slice(50, 3)}),
       lobby},
      {"EarlierHevcWins",
       join({x, hevc(record("Hall")), h264(record("Lobby"))}),
       sei_info{"Hall", "03-03-1973", "04:46:40", -5}},
      {"EarlierH264Wins",
       join({x, h264(record("Lobby")), hevc(record("Hall"))}), lobby},
      {"SizeOfSeveralBytes", h264(record("Lobby", 100000000, -5, 526)), lobby},
      {"SizeFieldCutByTheEnd", bytes{0, 0, 0, 1, 6, 5, 0xFF}, std::nullopt},
      {"PayloadCutButLongEnoughToParse", first_bytes(h264(record("Lobby")), 68),
       lobby},
      {"PayloadCutBeforeTheOffsetByte", first_bytes(h264(record("Lobby")), 66),
       std::nullopt},
      {"ParseErrorThenValidRecord",
       join({h264(first_bytes(record("Lobby"), 50)), x, hevc(record("Gate"))}),
       sei_info{"Gate", "03-03-1973", "04:46:40", -5}},
      {"FortyEightBytesIsNoCandidate", h264(first_bytes(record("Lobby"), 48)),
       std::nullopt},
      {"WrongIdentifierIsPassedOver",
       join({h264(with_byte(record("Lobby"), 7, 0xFE)), h264(record("Hall"))}),
       sei_info{"Hall", "03-03-1973", "04:46:40", -5}},
      {"WrongTag", h264(with_byte(record("Lobby"), 19, 0xB3)), std::nullopt},
      {"ThreeByteStartCodeIsNotSeen", drop_first_byte(h264(record("Lobby"))),
       std::nullopt},
      {"ThreeByteStartCodeAfterAZeroIsSeen",
       join({bytes{0x50, 0x00}, drop_first_byte(h264(record("Lobby")))}),
       lobby},
      {"OtherHevcHeaderIsNotSeen", with_byte(hevc(record("Lobby")), 5, 0x02),
       std::nullopt},
      {"OtherPayloadTypeIsNotSeen", with_byte(h264(record("Lobby")), 5, 0x04),
       std::nullopt},
      {"PatternInsideAPayloadIsFound",
       h264(join({bytes(20, 0x33), h264(record("Inner")), bytes(20, 0x33)})),
       sei_info{"Inner", "03-03-1973", "04:46:40", -5}},
      {"NameWithoutZeroByteRunsOn",
       h264(join(
           {first_bytes(
                record("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 100000000, 2), 61),
            bytes{'x', 'y', 0, 'z'}})),
       sei_info{"ABCDEFGHIJKLMNOPQRSTUVWXYZ012345xy", "03-03-1973", "11:46:40",
                2}},
      {"TabAndControlCharactersGo", h264(record("\x09\x20Lobby\x01")), lobby},
      {"LeadingControlCharacterLeavesTheSpace", h264(record("\x01\x20Lobby")),
       sei_info{" Lobby", "03-03-1973", "04:46:40", -5}},
      {"AsciiSeparatorsAreTrimmed",
       h264(record("\x1C"
                   "Cam 2\x1F")),
       sei_info{"Cam 2", "03-03-1973", "04:46:40", -5}},
      {"InvalidUtf8IsDroppedByMaximalSubpart",
       h264(record("\xE2\x82"
                   "A\xC0\xAF"
                   "B")),
       sei_info{"AB", "03-03-1973", "04:46:40", -5}},
      {"NonAsciiNameStays",
       h264(record("Caf\xC3\xA9 S\xC3\xBC"
                   "d \xE6\x9D\xB1")),
       sei_info{"Caf\xC3\xA9 S\xC3\xBC"
                "d \xE6\x9D\xB1",
                "03-03-1973", "04:46:40", -5}},
      {"EmptyName", h264(record("")),
       sei_info{"", "03-03-1973", "04:46:40", -5}},
      {"Year2106WithPlus127", h264(record("Lobby", 0xFFFFFFFF, 127)),
       sei_info{"Lobby", "02-12-2106", "13:28:15", 127}},
      {"NegativeLocalTimeIs1969", h264(record("Lobby", 3600, -5)),
       sei_info{"Lobby", "12-31-1969", "20:00:00", -5}},
      {"LowestLocalTime", h264(record("Lobby", 0, -128)),
       sei_info{"Lobby", "12-26-1969", "16:00:00", -128}},
      {"LeapDay", h264(record("Lobby", 951782400, 0)),
       sei_info{"Lobby", "02-29-2000", "00:00:00", 0}},
      {"NoPattern", slice(5000, 1), std::nullopt},
      {"Empty", bytes{}, std::nullopt},
  };
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FindSei, ::testing::ValuesIn(scan_cases()),
                         [](const auto& info) { return info.param.name; });

// The capture must exist before the scan starts. The scan's result is dropped; only the lines
// matter here.
std::vector<std::string> debug_lines(const bytes& data) {
  testing::log_capture capture;
  find_sei(data, scan_log::debug);
  return capture.messages();
}

// Mirrors the log's dump: two lowercase digits a byte, high half first, stopping at 32 bytes or at
// the payload's end if that comes sooner.
std::string hex32(const bytes& payload) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < payload.size() && i < 32; ++i) {
    out += digits[payload[i] >> 4];
    out += digits[payload[i] & 15];
  }
  return out;
}

// The offset moves only the local date and time, never utc_s. The rows take the timestamp to both
// ends of its unsigned 32-bit range, where a signed 32-bit value would turn the last one negative.
TEST(FindSei, KeepsTheRecordsUtcSecondsForTheCopysDate) {
  struct row {
    std::uint32_t timestamp;
    int gmt_offset;
    const char* utc;
  };
  for (const row& r : {row{100000000, -5, "1973-03-03T09:46:40Z"},
                       row{0, -128, "1970-01-01T00:00:00Z"},
                       row{951782400, 0, "2000-02-29T00:00:00Z"},
                       row{0xFFFFFFFF, 127, "2106-02-07T06:28:15Z"}}) {
    const auto found = find_sei(h264(
        record("Lobby", r.timestamp, static_cast<std::int8_t>(r.gmt_offset))));
    ASSERT_TRUE(found) << r.utc;
    EXPECT_EQ(found->utc_s, r.timestamp);
    EXPECT_EQ(iso8601_utc(found->utc_s), r.utc);
  }
  // No record can hold a negative timestamp, so the formatter is called directly for the second
  // before 1970.
  EXPECT_EQ(iso8601_utc(-1), "1969-12-31T23:59:59Z");
}

TEST(FindSeiDebug, LogsEachStepOfASuccessfulScan) {
  bytes wrong_id = with_byte(record("Lobby"), 0, 0xAB);
  bytes short_candidate = first_bytes(record("Lobby"), 50);
  bytes prefix = slice(10, 9);
  // The unit with payload type 4 gets no number, so the short record is #2 and the HEVC one #3.
  // The "Found" line appears once, for the first unit only. The timestamp 00e1f505 is 0x05F5E100
  // with its low byte first, or 100000000.
  bytes data = join({prefix, h264(wrong_id), with_byte(h264(record("X")), 5, 4),
                     h264(short_candidate), hevc(record("Lobby"))});
  EXPECT_EQ(debug_lines(data),
            (std::vector<std::string>{
                "  Found H.264 SEI at position 15",
                "  SEI #1: size=64, first 32 bytes: " + hex32(wrong_id),
                "  SEI #2: size=50, first 32 bytes: " + hex32(short_candidate),
                "  Found pattern match in SEI #2",
                "  Timestamp bytes: 00e1f505",
                "  Parse error: payload of 50 bytes ends before the GMT offset "
                "at byte 60",
                "  SEI #3: size=64, first 32 bytes: " + hex32(record("Lobby")),
                "  Found pattern match in SEI #3",
                "  Timestamp bytes: 00e1f505",
                "  GMT offset: -5",
                "  Camera name: 'Lobby'",
                "  Timestamp value: 100000000",
                "  SUCCESS: 'Lobby', 03-03-1973, 04:46:40, GMT offset -5",
            }));
}

// Clearing byte 16 spoils the tag, so no unit matches and the scan runs to the end. Units four and
// five show up only in the total, a line that a successful scan does not write.
TEST(FindSeiDebug, CountsEveryPatternButDescribesOnlyTheFirstThree) {
  bytes other = with_byte(record("Lobby"), 16, 0);
  bytes data = join({hevc(other), h264(other), h264(bytes(10, 0x44)),
                     h264(other), h264(other)});
  EXPECT_EQ(debug_lines(data),
            (std::vector<std::string>{
                "  Found HEVC SEI at position 0",
                "  SEI #1: size=64, first 32 bytes: " + hex32(other),
                "  SEI #2: size=64, first 32 bytes: " + hex32(other),
                "  SEI #3: size=10, first 32 bytes: 44444444444444444444",
                "  Total SEI NAL units found: 5",
            }));
}

TEST(FindSeiDebug, ShowsTheDecodedSizeAndTheCutPayload) {
  bytes data = h264(record("Lobby", 100000000, -5, 526));
  auto lines = debug_lines(data);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "  SEI #1: size=526, first 32 bytes: " + hex32(record("Lobby")));
  // FF FF 10: 255 + 255 + 16.
  EXPECT_EQ(bytes(data.begin() + 6, data.begin() + 9),
            (bytes{0xFF, 0xFF, 0x10}));

  // The size field claims 200 bytes but two follow. The log gives the claimed size and dumps just
  // the bytes that are there.
  bytes cut = {0, 0, 0, 1, 6, 5, 200, 0xAB, 0xCD};
  EXPECT_EQ(debug_lines(cut), (std::vector<std::string>{
                                  "  Found H.264 SEI at position 0",
                                  "  SEI #1: size=200, first 32 bytes: abcd",
                                  "  Total SEI NAL units found: 1"}));
}

// FF asks for another size byte and the buffer ends, so the unit is counted but has no size to
// show and gets no "SEI #1" line.
TEST(FindSeiDebug, ASizeCutByTheEndStillCountsAndEndsTheScan) {
  EXPECT_EQ(debug_lines(bytes{0, 0, 0, 1, 6, 5, 0xFF}),
            (std::vector<std::string>{"  Found H.264 SEI at position 0",
                                      "  Total SEI NAL units found: 1"}));
  EXPECT_EQ(debug_lines(slice(100, 2)),
            (std::vector<std::string>{"  Total SEI NAL units found: 0"}));
}

// After a payload that does not match, the scan goes on inside it instead of jumping to its end.
// The outer unit is #1 and the inner one #2.
TEST(FindSeiDebug, ARecordInsideAPayloadIsAnSeiOfItsOwn) {
  bytes inner = h264(record("Inner"));
  bytes outer_payload = join({bytes(3, 0x33), inner});
  auto lines = debug_lines(h264(outer_payload));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "  Found H.264 SEI at position 0");
  EXPECT_EQ(lines[2],
            "  SEI #2: size=64, first 32 bytes: " + hex32(record("Inner")));
  EXPECT_EQ(lines.back(),
            "  SUCCESS: 'Inner', 03-03-1973, 04:46:40, GMT offset -5");
}

// Recorders that follow H.264 and HEVC escape the payload (a 03 after two
// zero bytes that come before a byte of 00 to 03), others write it as it
// stands; both read the same record.
struct escaping_case {
  std::string name;
  bytes payload;
  payload_escaping escaping;
  sei_info expected;
  video_codec codec = video_codec::h264;
};

void PrintTo(const escaping_case& c, std::ostream* os) { *os << c.name; }

// Each case is read once by the quiet scan and once in debug mode, where the number of removed
// bytes can be checked as well.
class FindSeiEscaping : public ::testing::TestWithParam<escaping_case> {};

TEST_P(FindSeiEscaping, ReadsTheRecordAsTheRecorderMeantIt) {
  const escaping_case& c = GetParam();
  const bytes data = sei_nal(c.codec, c.payload, c.escaping);
  EXPECT_EQ(describe(find_sei(data)), describe(c.expected));

  // The expected count comes from escaping the same payload, so a new case needs no counting by
  // hand. Unescaped cases expect 0: a 03 that belongs to the record must not be taken out.
  const std::size_t inserted =
      c.escaping == payload_escaping::standard
          ? test_video::escaped(c.payload).size() - c.payload.size()
          : 0;
  const std::vector<std::string> lines = debug_lines(data);
  const std::string removed_line = "  Emulation prevention bytes removed: ";
  const auto said = std::find_if(lines.begin(), lines.end(), [&](auto& l) {
    return l.starts_with(removed_line);
  });
  if (inserted == 0) {
    // GoogleTest evaluates the streamed message only on failure, when said points at a real line.
    // On success it equals end() and is not dereferenced.
    EXPECT_EQ(said, lines.end()) << *said;
  } else {
    // Has to be an ASSERT, as the next line dereferences said.
    ASSERT_NE(said, lines.end());
    EXPECT_EQ(*said, removed_line + std::to_string(inserted));
  }
}

std::vector<escaping_case> escaping_cases() {
  using enum payload_escaping;
  // 30 characters leave exactly two zero bytes before the offset, so an offset of 1 or 3 directly
  // follows 00 00. The 32-character name fills the field and leaves no zeros there.
  const std::string name30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123";
  const std::string name32 = name30 + "45";
  // Zero unread bytes and a timestamp of 00 00 00 01: runs of zeros before
  // the name as well.
  bytes zero_runs = record("Lobby", 0x01000000, 2);
  // With the timestamp's own three zero bytes this makes seven in a row, followed by 01. The value
  // 0x01000000 is 1970-07-14 04:20:16 UTC, so 06:20:16 at +2.
  for (std::size_t i = 20; i < 24; ++i) zero_runs[i] = 0;
  const sei_info plus2{"Lobby", "03-03-1973", "11:46:40", 2};
  const sei_info plus3{"Lobby", "03-03-1973", "12:46:40", 3};
  return {
      {"EscapedGmtPlus2", record("Lobby", 100000000, 2), standard, plus2},
      {"EscapedHevc", record("Lobby", 100000000, 2), standard, plus2,
       video_codec::hevc},
      {"EscapedGmtPlus3", record("Lobby", 100000000, 3), standard, plus3},
      {"EscapedGmtMinus5", record("Lobby"), standard, lobby},
      {"EscapedZeroRunsBeforeTheName", zero_runs, standard,
       sei_info{"Lobby", "07-14-1970", "06:20:16", 2}},
      {"EscapedThirtyByteName", record(name30, 100000000, 1), standard,
       sei_info{name30, "03-03-1973", "10:46:40", 1}},
      {"NothingToEscape", record(name32, 100000000, 1, 61), standard,
       sei_info{name32, "03-03-1973", "10:46:40", 1}},
      // As it stands the padding ends 00 00 03, but the zeros before it
      // hold 00 00 00, which an escaped payload never does.
      {"UnescapedGmtPlus3", record("Lobby", 100000000, 3), none, plus3},
      {"UnescapedGmtPlus2", record("Lobby", 100000000, 2), none, plus2},
      // 00 00 03 with the NAL unit's trailing bits after it: no escape.
      {"UnescapedThirtyByteNameGmtPlus3AtTheEnd",
       record(name30, 100000000, 3, 61), none,
       sei_info{name30, "03-03-1973", "12:46:40", 3}},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, FindSeiEscaping,
                         ::testing::ValuesIn(escaping_cases()),
                         [](const auto& info) { return info.param.name; });

// The scan skips blocks of the buffer that cannot hold a start code: a
// pattern at every offset around those blocks and the buffer's end, after
// fillers that do and do not look like start codes, must still be the
// first one found.
TEST(FindSeiPosition, FindsTheEarliestPatternAtEveryOffset) {
  bytes rec = h264(record("Lobby"));
  // Placed right after the wanted record, so a scan that skips over the first pattern returns
  // "Other" and fails instead of finding nothing.
  bytes other = hevc(record("Other"));
  const std::vector<bytes> fillers = {
      {0x00, 0x01, 0x01},              // lone zeros before 01
      {0x00, 0x00, 0x00, 0x02, 0x05},  // zero runs that start nothing
      {0x00, 0x00, 0x00, 0x01, 0x06, 0x04, 0x00, 0x00, 0x01, 0x06, 0x05}};
  for (const bytes& filler : fillers) {
    // The filler repeats up to exactly `at` bytes, so the record's start code begins at that
    // offset. Every offset from 0 to 299 is tried with each filler.
    for (std::size_t at = 0; at < 300; ++at) {
      bytes data;
      for (std::size_t i = 0; i < at; ++i)
        data.push_back(filler[i % filler.size()]);
      // A filler cut at a start code's zeros would lend the pattern an
      // earlier start: end it with a non-zero byte.
      if (!data.empty() && data.back() == 0) data.back() = 0x07;
      data.insert(data.end(), rec.begin(), rec.end());
      data.insert(data.end(), other.begin(), other.end());
      auto found = find_sei(data);
      ASSERT_TRUE(found) << at;
      EXPECT_EQ(found->camera_name, "Lobby") << at;

      testing::log_capture capture;
      find_sei(data, scan_log::debug);
      auto lines = capture.messages();
      ASSERT_FALSE(lines.empty());
      // The name alone would not show a start that is off by a byte, so the logged position is
      // compared as well.
      EXPECT_EQ(lines[0], "  Found H.264 SEI at position " + std::to_string(at))
          << "filler " << &filler - fillers.data();
    }
  }
}

}  // namespace
}  // namespace brisquel
