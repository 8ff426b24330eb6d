"""Checks that a plot memband drew is well-formed SVG with one titled line per kernel.

Usage: check_svg.py FILE.svg KERNEL...  (exit 0 when it is, 1 with the reason when not)

Beside the lines, a plot may key its marks and references: the unreliable and incomplete
points, the points where the stores switched, a comparison's threshold and verdicts, a loaded
run's nearly idle latency. Every other titled element must be one of the lines, in order.
"""
import sys
import xml.etree.ElementTree as ElementTree

SVG = "{http://www.w3.org/2000/svg}"

MARKS = ("unreliable (", "incomplete (", "stores switched", "same (", "faster (verdict)",
         "slower (verdict)", "nearly idle: ")


def main(path, kernels):
    try:
        root = ElementTree.parse(path).getroot()
    except (ElementTree.ParseError, OSError) as error:
        print(f"{path}: not well-formed XML: {error}")
        return 1
    if root.tag != SVG + "svg":
        print(f"{path}: the root element is {root.tag}, not svg")
        return 1
    # gnuplot draws each plotted element in a group with id gnuplot_plot_N titled by its
    # key; an element drawn without a key (a band) has its id as its title.
    titles = [
        group.findtext(SVG + "title", "")
        for group in root.iter(SVG + "g")
        if group.get("id", "").startswith("gnuplot_plot_")
    ]
    titles = [title for title in titles if not title.startswith("gnuplot_plot_")]
    titles = [title for title in titles if not title.startswith(MARKS)]

    if titles != kernels:
        print(f"{path}: lines {titles}, expected one per kernel {kernels}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2:]))
