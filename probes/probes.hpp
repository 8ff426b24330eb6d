// Platform probes: the time-of-day timer in its two variants, the clock granularity
// probe CHECKTICK and the word-size probe REALSIZE.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/platform.hpp"
#include "textio/lines.hpp"
#include "textio/reader.hpp"
#include "textio/record.hpp"

namespace memband::probes {

// Seconds since local midnight, as SECOND returns it.
using Seconds = double;

// A time-of-day clock: the SECOND of one timer variant, or a test's script.
using Clock = Seconds (*)();

// Timer variant A (memband_d): local time of day in hundredths of a second.
namespace hundredths {
// Local hour, minute, second and hundredths (milliseconds / 10, remainder dropped).
void GETTIM(std::int16_t& hour, std::int16_t& minute, std::int16_t& second,
            std::int16_t& hundredths);
// The reading made from local clock fields, in variant A's order of double operations.
Seconds seconds_from_fields(const platform::LocalTimeFields& fields);
// The current reading: a multiple of 0.01 s, 0.0 at local midnight.
Seconds SECOND();
}  // namespace hundredths

// Timer variant B (memband_d_ms): local time of day in milliseconds.
namespace milliseconds {
// The reading made from local clock fields: whole milliseconds / 1000.0.
Seconds seconds_from_fields(const platform::LocalTimeFields& fields);
// The current reading: a multiple of 0.001 s, 0.0 at local midnight.
Seconds SECOND();
}  // namespace milliseconds

// The duration from `start` to `end`; a day is added when the clock passed midnight.
Seconds elapsed(Seconds start, Seconds end);

// `x` rounded to nearest, halves away from zero, saturated to the 32-bit range (NaN: 0).
std::int32_t nearest_int32(double x);

// A monotonic clock in seconds from an arbitrary start, or a test's script; it only bounds
// how long CHECKTICK waits.
using Watch = double (*)();

// The monotonic clock of the standard library.
double monotonic_seconds();

// How long CHECKTICK waits for one change of the time-of-day clock before it gives up, in
// seconds of `Watch`: a working clock changes at least every few seconds.
inline constexpr double kClockPatience = 60.0;

// How many readings in a row CHECKTICK takes of a clock that does not change before it
// gives up, whatever the watch says (a watch that stands still too): far more than a
// clock that changes every few seconds gives, even at 10 ns a reading.
inline constexpr std::uint32_t kClockPatienceReadings = std::uint32_t{1} << 30;

// The timer's step in microseconds (1 to 1,000,000) from 20 distinct readings of `clock`;
// writes one record and returns 1 when the smallest step comes to 0. Returns nothing,
// writing nothing, when `clock` does not change for kClockPatience seconds of `watch` or
// for `patience_readings` readings.
std::optional<std::int32_t> CHECKTICK(Clock clock, textio::RecordWriter& out,
                                      Watch watch = monotonic_seconds,
                                      std::uint32_t patience_readings = kClockPatienceReadings);

// Sets r = cos(q); keeps each probe value a stored double before it is compared.
void CONFUSE(double& q, double& r);

// The first j in 1..30 for which 1 + 10^-j, stored as a double, equals 1.0; 0 if none does.
int count_decimal_digits();

// A probe of the decimal digits a double resolves, as count_decimal_digits.
using DigitsProbe = int (*)();

// The bytes per double-precision word: 8 or 4 from the probe, else the user's answer,
// asked on `in` with one retry. Writes its own report lines.
std::int32_t REALSIZE(textio::RecordWriter& out, textio::LineSource& in, textio::ReaderStyle reader,
                      DigitsProbe probe = count_decimal_digits);

}  // namespace memband::probes
