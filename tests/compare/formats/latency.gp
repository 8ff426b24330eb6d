set terminal svg size 1000,620 font 'Sans,12' background rgb 'white'
set output './out/latency.svg'
set title 'memband compare: candidate / baseline, latency, after.json against before.json' noenhanced
set ylabel 'Ratio of median ns per load (band: 95 % interval)' noenhanced
set grid ytics
set key outside right top noenhanced
set object 1 rectangle from graph 0, first 0.95 to graph 1, first 1.05 fillcolor rgb '#e6e6e6' fillstyle solid noborder behind
set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead linecolor rgb 'gray30'
set yrange [0.933709:1.29212]
set xlabel 'Working set (one array), log2 scale' noenhanced
set logscale x 2
set xrange [16384/1.1:1048576*1.1]
set xtics ('16 KiB' 16384, '32 KiB' 32768, '64 KiB' 65536, '128 KiB' 131072, '256 KiB' 262144, '512 KiB' 524288, '1 MiB' 1048576) rotate by -45
plot './out/latency.dat' using 1:3:4 with filledcurves fillcolor rgb '#1f77b4' fillstyle transparent solid 0.18 noborder notitle, \
     './out/latency.dat' using 1:2 with linespoints linewidth 2 linecolor rgb '#1f77b4' title '4 chains', \
     './out/latency.dat' using 1:6:7 with filledcurves fillcolor rgb '#d62728' fillstyle transparent solid 0.18 noborder notitle, \
     './out/latency.dat' using 1:5 with linespoints linewidth 2 linecolor rgb '#d62728' title '1 chain'
