set terminal svg size 1760,500 font 'Sans,12' background rgb 'white'
set output './out/matrix.svg'
set multiplot layout 1,4 title 'memband matrix: Made-up Processor, 2026-12-22' noenhanced
set xlabel 'memory node' noenhanced
set ylabel 'CPU node' noenhanced
set xrange [-0.5:2-0.5]
set yrange [2-0.5:-0.5]
set xtics ('0' 0, '1' 1)
set ytics ('0' 0, '1' 1)
set size ratio -1
unset key
set palette rgbformulae 33,13,10
set title 'read: median GB/s' noenhanced
set cbrange [10.912010:16.368016]
plot './out/matrix.dat' using 2:1:(0.5):(0.5):5 with boxxyerror fillstyle solid noborder linecolor palette, \
     '' using 2:1:(valid(5) ? sprintf('%.1f', column(5)) : '-') with labels textcolor rgb 'black'
set title 'copy: median GB/s' noenhanced
set cbrange [8.859256:13.288884]
plot './out/matrix.dat' using 2:1:(0.5):(0.5):6 with boxxyerror fillstyle solid noborder linecolor palette, \
     '' using 2:1:(valid(6) ? sprintf('%.1f', column(6)) : '-') with labels textcolor rgb 'black'
set title 'idle latency: median ns per load' noenhanced
set cbrange [101.000000:151.500000]
plot './out/matrix.dat' using 2:1:(0.5):(0.5):7 with boxxyerror fillstyle solid noborder linecolor palette, \
     '' using 2:1:(valid(7) ? sprintf('%.1f', column(7)) : '-') with labels textcolor rgb 'black'
set title 'distance (the firmware''s table)' noenhanced
set cbrange [10.000000:20.000000]
plot './out/matrix.dat' using 2:1:(0.5):(0.5):8 with boxxyerror fillstyle solid noborder linecolor palette, \
     '' using 2:1:(valid(8) ? sprintf('%.0f', column(8)) : '-') with labels textcolor rgb 'black'
unset multiplot
