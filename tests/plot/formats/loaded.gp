set terminal svg size 1000,680 font 'Sans,12' background rgb 'white'
set output './out/loaded.svg'
set title 'memband loaded: Made-up Processor, 512 MiB chase, 2 loading (read, 1 GiB per array, no stores), 3 threads, 2026-12-22 (INCOMPLETE: 2 of 3 delays)' noenhanced
set xlabel 'Load GB/s (10^9 bytes a second of the load workers, median)' noenhanced
set ylabel 'ns per load of the chase (median)' noenhanced
set xrange [0:*]
set yrange [0:*]
set grid xtics ytics
set key below center horizontal maxcols 4 Left reverse samplen 2 noenhanced
plot './out/loaded.dat' using 2:3 with linespoints linewidth 2 pointtype 7 pointsize 0.8 linecolor rgb '#1f5fa8' title 'the chase under load (read)', \
     120.000 with lines dashtype 2 linewidth 1.5 linecolor rgb 'gray30' title 'nearly idle: 120.0 ns at the least load (delay 4096, 50.0 GB/s)', \
     './out/loaded.dat' using 2:($4 > 0 ? $3 : 1/0) with points pointtype 6 pointsize 2.2 linecolor rgb 'black' title 'unreliable (too few clean samples)'
