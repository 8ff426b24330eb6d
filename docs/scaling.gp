set terminal svg size 1000,620 font 'Sans,12' background rgb 'white'
set output 'scaling.svg'
set title 'memband scaling: AMD EPYC, 1 to 15 threads, 2026-12-22' noenhanced
set ylabel 'GB/s (10^9 bytes a second, median)' noenhanced
set yrange [0:*]
set grid ytics
set key outside right top noenhanced
set xlabel 'Threads (each on its own core)' noenhanced
set xrange [0.5:15.5]
set xtics 1
plot 'scaling.dat' using 2:3 with linespoints linewidth 2 title 'copy', \
     'scaling.dat' using 5:6 with linespoints linewidth 2 title 'scale', \
     'scaling.dat' using 8:9 with linespoints linewidth 2 title 'add', \
     'scaling.dat' using 11:12 with linespoints linewidth 2 title 'triad', \
     'scaling.dat' using 14:15 with linespoints linewidth 2 title 'read', \
     'scaling.dat' using 17:18 with linespoints linewidth 2 title 'write'
