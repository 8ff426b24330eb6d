set terminal svg size 1000,620 font 'Sans,12' background rgb 'white'
set output './out/loaded.svg'
set title 'memband loaded: Made-up Processor, 512 MiB chase, 2 loading (read), 2026-12-22' noenhanced
set xlabel 'Load GB/s (10^9 bytes a second of the load workers, median)' noenhanced
set ylabel 'ns per load of the chase (median)' noenhanced
set xrange [0:*]
set yrange [0:*]
set grid xtics ytics
set key outside right top noenhanced
plot './out/loaded.dat' using 2:3 with linespoints linewidth 2 title 'read'
