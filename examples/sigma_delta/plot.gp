# SPDX-License-Identifier: BSD-3-Clause
# The modulator's spectrum in dBFS per bin (a full-scale sine reads 0 dBFS, the
# noise its power in one noise bandwidth), the signal band shaded, the fitted
# noise slope. Variables (from sdfig -c): dbfs (sdfig -o's file), png, band, nbw,
# osr, level, signal, signalhz, snr, sndr, enob, sfdr, noise, slope, fitlo, fithi.
# the fitted slope, drawn through the mean dB level of the fit range
stats dbfs every ::1 using (($1 >= fitlo && $1 <= fithi) ? log10($1) : 1/0):2 nooutput
fitted(f) = STATS_mean_y + slope * (log10(f) - STATS_mean_x)
set terminal pngcairo size 960,600 font ",10"
set output png
set title sprintf("Second-order one-bit sigma-delta modulator in ngspice (vostrane.cm), 16384 cycles at 1 MHz, input %.2f dBFS\nSNR %.1f dB, SNDR %.1f dB, ENOB %.2f bits, SFDR %.1f dB, in-band noise %.1f dBFS", \
  level, snr, sndr, enob, sfdr, noise)
set logscale x
set xrange [100:500000]
set yrange [-160:10]
set xlabel "frequency / Hz"
set ylabel sprintf("power per bin / dBFS (NBW %.1f Hz)", nbw)
set grid
set key left top box opaque
set object 1 rectangle from graph 0, graph 0 to first band, graph 1 fillcolor rgb "#dde8f7" fillstyle solid noborder behind
set label 1 sprintf("signal band 0 .. %g kHz (OSR %g)\nin-band noise %.1f dBFS", band / 1000, osr, noise) \
  at first band * 0.92, graph 0.07 right
set label 2 sprintf("signal %.2f dBFS at %.1f Hz", signal, signalhz) at first signalhz * 1.3, first signal - 2 left
plot dbfs every ::1 using 1:2 with lines lw 1 lc rgb "#5a2ca0" \
       title sprintf("bit stream, periodic Hann window, noise bandwidth %.1f Hz", nbw), \
     [x=fitlo:fithi] fitted(x) with lines lw 2.5 lc rgb "black" \
       title sprintf("noise slope %.1f dB/decade, fitted over %.3g .. %.3g kHz (second order: 40)", slope, fitlo / 1000, fithi / 1000)
