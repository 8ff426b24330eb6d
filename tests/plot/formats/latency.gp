set terminal svg size 1000,620 font 'Sans,12' background rgb 'white'
set output './out/latency.svg'
set title 'memband latency: Made-up Processor, random-in-page, 1 thread, 2026-12-22' noenhanced
set ylabel 'ns per load (median), log scale' noenhanced
set logscale y 10
set grid xtics ytics mytics
set key outside right top noenhanced
set xlabel 'Working set (one array), log2 scale' noenhanced
set logscale x 2
set xrange [4096/1.1:67108864*1.1]
set xtics ('4 KiB' 4096, '8 KiB' 8192, '16 KiB' 16384, '32 KiB' 32768, '64 KiB' 65536, '128 KiB' 131072, '256 KiB' 262144, '512 KiB' 524288, '1 MiB' 1048576, '2 MiB' 2097152, '4 MiB' 4194304, '8 MiB' 8388608, '16 MiB' 16777216, '32 MiB' 33554432, '64 MiB' 67108864) rotate by -45
set yrange [0.302734:63.186646]
set arrow 1 from 32768, graph 0 to 32768, graph 1 nohead dashtype 2 linecolor rgb 'gray40'
set label 'L1d' at 32768, graph 0.97 offset 0.5,0 left textcolor rgb 'gray30'
set arrow 2 from 524288, graph 0 to 524288, graph 1 nohead dashtype 2 linecolor rgb 'gray40'
set label 'L2' at 524288, graph 0.97 offset 0.5,0 left textcolor rgb 'gray30'
set arrow 3 from 33554432, graph 0 to 33554432, graph 1 nohead dashtype 2 linecolor rgb 'gray40'
set label 'L3' at 33554432, graph 0.97 offset 0.5,0 left textcolor rgb 'gray30'
plot './out/latency.dat' using 1:2 with linespoints linewidth 2 title '4 chains', \
     './out/latency.dat' using 1:3 with linespoints linewidth 2 title '1 chain'
