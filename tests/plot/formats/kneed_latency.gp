set terminal svg size 1000,680 font 'Sans,12' background rgb 'white'
set output './out/kneed_latency.svg'
set title 'memband latency: Made-up Processor, 4 KiB to 512 MiB working set, loads only (no stores), 1 thread, random-in-page, 2026-12-22' noenhanced
set ylabel 'ns per load (median), log scale' noenhanced
set logscale y 10
set grid xtics ytics mytics
set key below center horizontal maxcols 4 Left reverse samplen 2 noenhanced
set xlabel 'Working set (one array), log2 scale' noenhanced
set logscale x 2
set xrange [4096/1.1:536870912*1.1]
set xtics ('4 KiB' 4096, '8 KiB' 8192, '16 KiB' 16384, '32 KiB' 32768, '64 KiB' 65536, '128 KiB' 131072, '256 KiB' 262144, '512 KiB' 524288, '1 MiB' 1048576, '2 MiB' 2097152, '4 MiB' 4194304, '8 MiB' 8388608, '16 MiB' 16777216, '32 MiB' 33554432, '64 MiB' 67108864, '128 MiB' 134217728, '256 MiB' 268435456, '512 MiB' 536870912) rotate by 45 right
set yrange [0.940921:127.464001]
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
plot './out/kneed_latency.dat' using 1:2 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#1f5fa8' title '1 chain'
