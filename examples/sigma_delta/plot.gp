# Spectrum of the modulator's bit stream with the 40 dB/decade slope of
# second-order noise shaping. Variables: spectrum, fit, png (file names),
# note (the figures, shown under the title).
set terminal pngcairo size 900,560 font ",10"
set output png
set title "Second-order sigma-delta modulator in ngspice (vostrane.cm), 16384 cycles at 1 MHz\n".note
set logscale x
set xrange [100:500000]
set yrange [-180:0]
set xlabel "frequency / Hz"
set ylabel "power / dB (bit 0/1)"
set grid
set key left top
set arrow from 7812.5, graph 0 to 7812.5, graph 1 nohead dashtype 2
set label "signal band edge (OSR 64)" at 8500, -20
plot spectrum every ::11 using 2:(10*log10($3 + 1e-30)) with lines lw 1 title "korvel -w Blackman-Harris -P", \
     fit using 1:2 with lines lw 2 lc rgb "black" dashtype 2 title "40 dB/decade"
