// The raw waveform file the scopes write: an eleven-line header in the spice3
// ASCII raw layout, then one values line per point, "\t<index>\t<time>\t<value>\n".
// Each function opens, writes and closes the file within the call, so between
// two model calls the file on disk is complete up to the last point taken.
#pragma once

namespace vostrane::raw_file {

// Creates (or empties) the file and writes the header announcing `points`
// points. False when the file can't be opened.
bool create(const char* fname, int points);

// Appends one values line. The value is a voltage ("%.15e") or a digital
// state code ("%d"). False when the file can't be opened for appending.
bool append_voltage(const char* fname, double index, double time, double volts);
bool append_state(const char* fname, double index, double time, int state);

// The line of a voltage scope (a double) or of a digital scope (a state code).
inline bool append(const char* fname, double index, double time, double volts)
{
    return append_voltage(fname, index, time, volts);
}
inline bool append(const char* fname, double index, double time, int state)
{
    return append_state(fname, index, time, state);
}

// Removes the file's last `lines` lines (a scope's points whose time the host
// took back). False when the file can't be opened or changed, or holds fewer
// lines.
bool drop_last_lines(const char* fname, long lines);

}  // namespace vostrane::raw_file
