set terminal svg size 1000,680 font 'Sans,12' background rgb 'white'
set output './out/latency.svg'
set title 'memband latency: Made-up Processor, 4 KiB to 64 MiB working set, loads only (no stores), 1 thread, random-in-page, 2026-12-22 (INCOMPLETE: 3 of 4 sizes)' noenhanced
set ylabel 'ns per load (median), log scale' noenhanced
set logscale y 10
set grid xtics ytics mytics
set key below center horizontal maxcols 4 Left reverse samplen 2 noenhanced
set xlabel 'Working set (one array), log2 scale' noenhanced
set logscale x 2
set xrange [4096/1.1:67108864*1.1]
set xtics ('4 KiB' 4096, '8 KiB' 8192, '16 KiB' 16384, '32 KiB' 32768, '64 KiB' 65536, '128 KiB' 131072, '256 KiB' 262144, '512 KiB' 524288, '1 MiB' 1048576, '2 MiB' 2097152, '4 MiB' 4194304, '8 MiB' 8388608, '16 MiB' 16777216, '32 MiB' 33554432, '64 MiB' 67108864) rotate by 45 right
set yrange [0.302734:63.186646]
set arrow 1 from 32768, graph 0 to 32768, graph 1 nohead dashtype 2 linecolor rgb 'gray40'
set label 'L1d' at 32768, graph 0.97 offset 0.5,0 left textcolor rgb 'gray30'
set arrow 2 from 524288, graph 0 to 524288, graph 1 nohead dashtype 2 linecolor rgb 'gray40'
set label 'L2' at 524288, graph 0.97 offset 0.5,0 left textcolor rgb 'gray30'
set arrow 3 from 33554432, graph 0 to 33554432, graph 1 nohead dashtype 2 linecolor rgb 'gray40'
set label 'L3' at 33554432, graph 0.97 offset 0.5,0 left textcolor rgb 'gray30'
plot './out/latency.dat' using 1:2 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#1f5fa8' title '4 chains', \
     './out/latency.dat' using 1:5 with linespoints linewidth 2 pointtype 7 pointsize 0.6 linecolor rgb '#c62828' title '1 chain', \
     './out/latency.dat' using 1:($3 > 0 ? $2 : 1/0) with points pointtype 6 pointsize 2.2 linecolor rgb 'black' title 'unreliable (too few clean samples)', \
     './out/latency.dat' using 1:($6 > 0 ? $5 : 1/0) with points pointtype 6 pointsize 2.2 linecolor rgb 'black' notitle, \
     './out/latency.dat' using 1:($4 > 0 ? $2 : 1/0) with points pointtype 4 pointsize 2.8 linecolor rgb 'black' title 'incomplete (chase not one cycle)', \
     './out/latency.dat' using 1:($7 > 0 ? $5 : 1/0) with points pointtype 4 pointsize 2.8 linecolor rgb 'black' notitle
