set terminal svg size 1000,680 font 'Sans,12' background rgb 'white'
set output 'sweep.svg'
set title 'memband sweep: AMD EPYC, 16 KiB to 256 MiB per array, stores cached to 9.5 MiB, then nt, 1 thread, 2026-12-25' noenhanced
set ylabel 'GB/s (10^9 bytes a second, median)' noenhanced
set yrange [0:*]
set grid ytics
set key below center horizontal maxcols 4 Left reverse samplen 2 noenhanced
set xlabel 'Bytes each kernel touches: all its arrays (log2 scale)' noenhanced
set logscale x 2
set xrange [16384/1.1:805306368*1.1]
set xtics ('16 KiB' 16384, '32 KiB' 32768, '64 KiB' 65536, '128 KiB' 131072, '256 KiB' 262144, '512 KiB' 524288, '1 MiB' 1048576, '2 MiB' 2097152, '4 MiB' 4194304, '8 MiB' 8388608, '16 MiB' 16777216, '32 MiB' 33554432, '64 MiB' 67108864, '128 MiB' 134217728, '256 MiB' 268435456, '512 MiB' 536870912) rotate by 45 right
set arrow 1 from 49152, graph 0 to 49152, graph 1 nohead dashtype 2 linecolor rgb 'gray40'
set label 'L1d' at 49152, graph 0.97 offset 0.5,0 left textcolor rgb 'gray30'
set arrow 2 from 1048576, graph 0 to 1048576, graph 1 nohead dashtype 2 linecolor rgb 'gray40'
set label 'L2' at 1048576, graph 0.97 offset 0.5,0 left textcolor rgb 'gray30'
set arrow 3 from 33554432, graph 0 to 33554432, graph 1 nohead dashtype 2 linecolor rgb 'gray40'
set label 'L3' at 33554432, graph 0.97 offset 0.5,0 left textcolor rgb 'gray30'
set arrow 4 from 32768, graph 0 to 32768, graph 1 nohead linecolor rgb 'dark-orange'
set label 'L1d as measured' at 32768, graph 0.90 offset 0.5,0 left textcolor rgb 'dark-orange'
set arrow 5 from 741440, graph 0 to 741440, graph 1 nohead linecolor rgb 'dark-orange'
set label 'L2 as measured' at 741440, graph 0.90 offset 0.5,0 left textcolor rgb 'dark-orange'
set arrow 6 from 28215808, graph 0 to 28215808, graph 1 nohead linecolor rgb 'dark-orange'
set label 'L3 as measured' at 28215808, graph 0.90 offset 0.5,0 left textcolor rgb 'dark-orange'
plot 'sweep.dat' using 2:3 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#1f5fa8' title 'copy', \
     'sweep.dat' using 7:8 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#c62828' title 'scale', \
     'sweep.dat' using 12:13 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#2e7d32' title 'add', \
     'sweep.dat' using 17:18 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#6a3d9a' title 'triad', \
     'sweep.dat' using 22:23 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#8c510a' title 'read', \
     'sweep.dat' using 27:28 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#000000' title 'write', \
     'sweep.dat' using 2:($4 > 0 ? $3 : 1/0) with points pointtype 12 pointsize 1.6 linecolor rgb 'gray30' title 'stores switched (cached / nt)', \
     'sweep.dat' using 7:($9 > 0 ? $8 : 1/0) with points pointtype 12 pointsize 1.6 linecolor rgb 'gray30' notitle, \
     'sweep.dat' using 12:($14 > 0 ? $13 : 1/0) with points pointtype 12 pointsize 1.6 linecolor rgb 'gray30' notitle, \
     'sweep.dat' using 17:($19 > 0 ? $18 : 1/0) with points pointtype 12 pointsize 1.6 linecolor rgb 'gray30' notitle, \
     'sweep.dat' using 22:($24 > 0 ? $23 : 1/0) with points pointtype 12 pointsize 1.6 linecolor rgb 'gray30' notitle, \
     'sweep.dat' using 27:($29 > 0 ? $28 : 1/0) with points pointtype 12 pointsize 1.6 linecolor rgb 'gray30' notitle
