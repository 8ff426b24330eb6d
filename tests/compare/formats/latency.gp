set terminal svg size 1000,680 font 'Sans,12' background rgb 'white'
set output './out/latency.svg'
set title 'memband compare, latency: 16 KiB to 1 MiB working set, loads only, 1 thread'."\n".'candidate after.json / baseline before.json' noenhanced
set ylabel 'Ratio of median ns per load (below 1: faster) (band: 95 % interval)' noenhanced
set grid ytics
set key below center horizontal maxcols 4 Left reverse samplen 2 noenhanced
set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead linecolor rgb 'gray30'
set yrange [0.933709:1.29212]
set xlabel 'Working set (one array), log2 scale' noenhanced
set logscale x 2
set xrange [16384/1.1:1048576*1.1]
set xtics ('16 KiB' 16384, '32 KiB' 32768, '64 KiB' 65536, '128 KiB' 131072, '256 KiB' 262144, '512 KiB' 524288, '1 MiB' 1048576) rotate by 45 right
plot '+' using 1:(0.95):(1.05) with filledcurves fillcolor rgb '#e0e0e0' fillstyle solid noborder title 'same (within 5 % of 1)', \
     './out/latency.dat' using 2:4:5 with filledcurves fillcolor rgb '#1f5fa8' fillstyle transparent solid 0.18 noborder notitle, \
     './out/latency.dat' using 2:3 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#1f5fa8' title '4 chains', \
     './out/latency.dat' using 9:11:12 with filledcurves fillcolor rgb '#c62828' fillstyle transparent solid 0.18 noborder notitle, \
     './out/latency.dat' using 9:10 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#c62828' title '1 chain', \
     './out/latency.dat' using 2:($6 == 2 ? $3 : 1/0) with points pointtype 11 pointsize 1.4 linecolor rgb 'black' title 'slower (verdict)', \
     './out/latency.dat' using 9:($13 == 2 ? $10 : 1/0) with points pointtype 11 pointsize 1.4 linecolor rgb 'black' notitle
