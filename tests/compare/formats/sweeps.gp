set terminal svg size 1000,680 font 'Sans,12' background rgb 'white'
set output './out/sweeps.svg'
set title 'memband compare, sweep: 16 KiB to 64 KiB per array, stores cached, 1 thread'."\n".'candidate after.json / baseline before.json' noenhanced
set ylabel 'Ratio of median GB/s (band: 95 % interval)' noenhanced
set grid ytics
set key below center horizontal maxcols 4 Left reverse samplen 2 noenhanced
set arrow 1 from graph 0, first 1 to graph 1, first 1 nohead linecolor rgb 'gray30'
set yrange [0.934946:1.26614]
set xlabel 'Bytes each kernel touches: all its arrays (log2 scale)' noenhanced
set logscale x 2
set xrange [32768/1.1:196608*1.1]
set xtics ('32 KiB' 32768, '64 KiB' 65536, '128 KiB' 131072) rotate by 45 right
plot '+' using 1:(0.95):(1.05) with filledcurves fillcolor rgb '#e0e0e0' fillstyle solid noborder title 'same (within 5 % of 1)', \
     './out/sweeps.dat' using 2:4:5 with filledcurves fillcolor rgb '#1f5fa8' fillstyle transparent solid 0.18 noborder notitle, \
     './out/sweeps.dat' using 2:3 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#1f5fa8' title 'copy', \
     './out/sweeps.dat' using 9:11:12 with filledcurves fillcolor rgb '#c62828' fillstyle transparent solid 0.18 noborder notitle, \
     './out/sweeps.dat' using 9:10 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#c62828' title 'triad', \
     './out/sweeps.dat' using 2:($8 > 0 ? (valid(3) ? $3 : 1) : 1/0) with points pointtype 4 pointsize 2.8 linecolor rgb 'black' title 'incomplete (too few samples; on 1 where no ratio)', \
     './out/sweeps.dat' using 9:($15 > 0 ? (valid(10) ? $10 : 1) : 1/0) with points pointtype 4 pointsize 2.8 linecolor rgb 'black' notitle
