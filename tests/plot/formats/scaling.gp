set terminal svg size 1000,620 font 'Sans,12' background rgb 'white'
set output './out/scaling.svg'
set title 'memband scaling: Made-up Processor, 1 to 2 threads, 2026-12-22' noenhanced
set ylabel 'GB/s (10^9 bytes a second, median)' noenhanced
set yrange [0:*]
set grid ytics
set key outside right top noenhanced
set xlabel 'Threads (each on its own core)' noenhanced
set xrange [0.5:2.5]
set xtics 1
plot './out/scaling.dat' using 2:3 with linespoints linewidth 2 title 'copy', \
     './out/scaling.dat' using 5:6 with linespoints linewidth 2 title 'read'
