set terminal svg size 1000,680 font 'Sans,12' background rgb 'white'
set output './out/scaling.svg'
set title 'memband scaling: Made-up Processor, 64 MiB per array, stores nt, 1 to 2 threads, 2026-12-22' noenhanced
set ylabel 'GB/s (10^9 bytes a second, median)' noenhanced
set yrange [0:*]
set grid ytics
set key below center horizontal maxcols 4 Left reverse samplen 2 noenhanced
set xlabel 'Threads (each on its own core)' noenhanced
set xrange [0.5:2.5]
set xtics 1
plot './out/scaling.dat' using 2:3 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#1f5fa8' title 'copy', \
     './out/scaling.dat' using 7:8 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#c62828' title 'read'
