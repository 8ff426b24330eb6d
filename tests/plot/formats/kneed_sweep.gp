set terminal svg size 1000,680 font 'Sans,12' background rgb 'white'
set output './out/kneed_sweep.svg'
set title 'memband sweep: Made-up Processor, 4 KiB to 512 MiB per array, stores cached, 1 thread, 2026-12-22' noenhanced
set ylabel 'GB/s (10^9 bytes a second, median)' noenhanced
set yrange [0:*]
set grid ytics
set key below center horizontal maxcols 4 Left reverse samplen 2 noenhanced
set xlabel 'Bytes each kernel touches: all its arrays (log2 scale)' noenhanced
set logscale x 2
set xrange [4096/1.1:1073741824*1.1]
set xtics ('4 KiB' 4096, '8 KiB' 8192, '16 KiB' 16384, '32 KiB' 32768, '64 KiB' 65536, '128 KiB' 131072, '256 KiB' 262144, '512 KiB' 524288, '1 MiB' 1048576, '2 MiB' 2097152, '4 MiB' 4194304, '8 MiB' 8388608, '16 MiB' 16777216, '32 MiB' 33554432, '64 MiB' 67108864, '128 MiB' 134217728, '256 MiB' 268435456, '512 MiB' 536870912, '1 GiB' 1073741824) rotate by 45 right
set arrow 1 from 32768, graph 0 to 32768, graph 1 nohead dashtype 2 linecolor rgb 'gray40'
set label 'L1d' at 32768, graph 0.97 offset 0.5,0 left textcolor rgb 'gray30'
set arrow 2 from 524288, graph 0 to 524288, graph 1 nohead dashtype 2 linecolor rgb 'gray40'
set label 'L2' at 524288, graph 0.97 offset 0.5,0 left textcolor rgb 'gray30'
set arrow 3 from 33554432, graph 0 to 33554432, graph 1 nohead dashtype 2 linecolor rgb 'gray40'
set label 'L3' at 33554432, graph 0.97 offset 0.5,0 left textcolor rgb 'gray30'
set arrow 4 from 32768, graph 0 to 32768, graph 1 nohead linecolor rgb 'dark-orange'
set label 'L1d as measured' at 32768, graph 0.90 offset 0.5,0 left textcolor rgb 'dark-orange'
set arrow 5 from 524288, graph 0 to 524288, graph 1 nohead linecolor rgb 'dark-orange'
set label 'L2 as measured' at 524288, graph 0.90 offset 0.5,0 left textcolor rgb 'dark-orange'
set arrow 6 from 8388608, graph 0 to 8388608, graph 1 nohead linecolor rgb 'dark-orange'
set label 'L3 as measured' at 8388608, graph 0.90 offset 0.5,0 left textcolor rgb 'dark-orange'
plot './out/kneed_sweep.dat' using 2:3 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#1f5fa8' title 'read', \
     './out/kneed_sweep.dat' using 7:8 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#c62828' title 'copy'
