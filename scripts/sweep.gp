# SPDX-License-Identifier: BSD-3-Clause
# SNR and SNDR against the input level, with the peak, the dynamic range and
# the overload point marked (scripts/sweep_plot.py computes them and runs this).
# Variables: data, ref ('' for none: files of "level snr sndr" rows, of which
# the reference's SNDR is drawn), refname, png,
# heading, peak_level, peak_sndr, peak_snr, zero (the level of SNR 0 dB), dr,
# overload, drop (NaN where not found).
set terminal pngcairo size 960,640 font ",10"
set output png
stats data using 1 nooutput
lo = STATS_min
hi = STATS_max
set xrange [lo - 5 : (hi > 0 ? hi : 0) + 3]
set yrange [-20 : peak_snr + 15]
set title heading
set xlabel "input level / dBFS"
set ylabel "dB (signal band)"
set grid
set key left top box opaque
set xzeroaxis lt -1 lw 1

set arrow 1 from peak_level, peak_sndr + 9 to peak_level, peak_sndr + 1 lw 1.5 lc rgb "black"
set label 1 sprintf("peak SNDR %.1f dB at %.4g dBFS", peak_sndr, peak_level) at peak_level, peak_sndr + 10 right offset -1, 0
if (dr == dr) {
  set arrow 2 from zero, -8 to peak_level, -8 heads size screen 0.008, 90 lw 1.5 lc rgb "#1b7837"
  set label 2 sprintf("dynamic range %.1f dB (SNR 0 dB at %.1f dBFS)", dr, zero) at (zero + peak_level) / 2, -11 center tc rgb "#1b7837"
}
if (overload == overload) {
  set arrow 3 from overload, graph 0 to overload, graph 1 nohead dashtype 2 lw 1.5 lc rgb "#b2182b"
  set label 3 sprintf("overload %.1f dBFS\n(SNDR %g dB below its peak)", overload, drop) at overload, graph 0.3 right offset -1, 0 tc rgb "#b2182b"
}
line(x) = x - zero
plot data using 1:2 with linespoints pt 7 ps 0.9 lw 2 lc rgb "#2166ac" title "SNR", \
     data using 1:3 with linespoints pt 5 ps 0.8 lw 2 lc rgb "#d6604d" title "SNDR", \
     (ref ne "" ? ref : data) using 1:(ref ne "" ? $3 : 1/0) with lines dashtype 2 lw 1.5 lc rgb "black" \
       title (ref ne "" ? "SNDR, ".refname : ""), \
     (dr == dr && x <= peak_level ? line(x) : 1/0) with lines dashtype 3 lw 1 lc rgb "#1b7837" \
       title (dr == dr ? "small-signal line, 1 dB/dB" : "")
