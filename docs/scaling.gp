set terminal svg size 1000,680 font 'Sans,12' background rgb 'white'
set output 'scaling.svg'
set title 'memband scaling: AMD EPYC, 2.0 GiB per array, stores nt, 1 to 15 threads, 2026-12-25' noenhanced
set ylabel 'GB/s (10^9 bytes a second, median)' noenhanced
set yrange [0:*]
set grid ytics
set key below center horizontal maxcols 4 Left reverse samplen 2 noenhanced
set xlabel 'Threads (each on its own core)' noenhanced
set xrange [0.5:15.5]
set xtics 1
plot 'scaling.dat' using 2:3 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#1f5fa8' title 'copy', \
     'scaling.dat' using 7:8 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#c62828' title 'scale', \
     'scaling.dat' using 12:13 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#2e7d32' title 'add', \
     'scaling.dat' using 17:18 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#6a3d9a' title 'triad', \
     'scaling.dat' using 22:23 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#8c510a' title 'read', \
     'scaling.dat' using 27:28 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#000000' title 'write', \
     'scaling.dat' using 2:($5 > 0 ? $3 : 1/0) with points pointtype 6 pointsize 2.2 linecolor rgb 'black' title 'unreliable (too few clean samples)', \
     'scaling.dat' using 7:($10 > 0 ? $8 : 1/0) with points pointtype 6 pointsize 2.2 linecolor rgb 'black' notitle, \
     'scaling.dat' using 12:($15 > 0 ? $13 : 1/0) with points pointtype 6 pointsize 2.2 linecolor rgb 'black' notitle, \
     'scaling.dat' using 17:($20 > 0 ? $18 : 1/0) with points pointtype 6 pointsize 2.2 linecolor rgb 'black' notitle, \
     'scaling.dat' using 22:($25 > 0 ? $23 : 1/0) with points pointtype 6 pointsize 2.2 linecolor rgb 'black' notitle, \
     'scaling.dat' using 27:($30 > 0 ? $28 : 1/0) with points pointtype 6 pointsize 2.2 linecolor rgb 'black' notitle
