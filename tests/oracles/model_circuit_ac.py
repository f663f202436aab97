#!/usr/bin/env python3
"""Frequency response of a circuit graph of a model document, computed by ngspice.

usage: model_circuit_ac.py MODEL GRAPH FSTART FSTOP POINTS_PER_DECADE [ELEMENT.PROPERTY=VALUE ...]

Reads the Graph named GRAPH (Type "MNA") of the model document MODEL, writes it as a SPICE
netlist and sweeps it with ".ac dec" from FSTART to FSTOP. The overrides replace component
properties (for example Bass.Wiper=0.999). The voltage input source is the AC stimulus of
amplitude 1; an op-amp is a voltage-controlled source of gain 1e9.

Prints one line per frequency: frequency, real and imaginary part of the voltage of the
graph's first output node.
"""
import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))


def spice_node(name):
    return "0" if name in ("0", "GND") else "n_" + name


def netlist(graph, overrides):
    lines = ["* circuit graph %s" % graph.get("Name")]
    for element in graph.findall("Element"):
        kind, name = element.get("Type"), element.get("Name")
        props_node = element.find("Properties")
        props = dict(props_node.attrib) if props_node is not None else {}
        for key, value in overrides.items():
            target, prop = key.split(".", 1)
            if target == name:
                props[prop] = value
        nodes = [spice_node(n.get("Name")) for n in element.findall("Node")]
        if kind == "Resistor":
            lines.append("R_%s %s %s %r" % (name, nodes[0], nodes[1], float(props["Resistance"])))
        elif kind == "Capacitor":
            lines.append("C_%s %s %s %r" % (name, nodes[0], nodes[1], float(props["Capacitance"])))
        elif kind == "Potentiometer":
            r = float(props["Resistance"])
            w = min(max(float(props["Wiper"]), 0.001), 0.999)
            lines.append("R_%s_a %s %s %r" % (name, nodes[0], nodes[1], w * r))
            lines.append("R_%s_b %s %s %r" % (name, nodes[1], nodes[2], (1.0 - w) * r))
        elif kind == "OpAmp":
            # Output nodes[1] drives the inputs nodes[0] and nodes[2] to one voltage.
            lines.append("E_%s %s 0 %s %s 1e9" % (name, nodes[1], nodes[0], nodes[2]))
        elif kind == "VoltageInputSource":
            lines.append("V_%s %s %s DC 0 AC 1" % (name, nodes[0], nodes[1]))
        else:
            sys.exit("model_circuit_ac.py: no SPICE form for component type " + kind)
    return lines


def main(argv):
    if len(argv) < 6:
        sys.exit(__doc__)
    model, graph_name, fstart, fstop, points = argv[1:6]
    overrides = dict(item.split("=", 1) for item in argv[6:])
    root = ET.parse(model).getroot()
    graphs = [g for g in root.iter("Graph") if g.get("Name") == graph_name]
    if not graphs:
        sys.exit("model_circuit_ac.py: no graph " + graph_name)
    graph = graphs[-1]
    out = spice_node(graph.find("Output/Node").get("Name"))
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "circuit.cir")
        with open(path, "w") as f:
            f.write("\n".join(netlist(graph, overrides)) + "\n")
        run = subprocess.run(
            [sys.executable, os.path.join(HERE, "ngspice_run.py"), path,
             "ac dec %s %s %s" % (points, fstart, fstop), "--",
             "real(v(%s))" % out, "imag(v(%s))" % out],
            capture_output=True, text=True)
        if run.returncode != 0:
            sys.stderr.write(run.stderr)
            sys.exit(run.returncode)
        sys.stdout.write(run.stdout)


if __name__ == "__main__":
    main(sys.argv)
