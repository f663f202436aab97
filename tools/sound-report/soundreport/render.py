"""Renders numpy signals through the plug-in with the offline host, and reads the second
grid's bias with the grid probe, the rate changers' rejection with the rate probe."""
import itertools
import os
import subprocess
import threading
import warnings
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from scipy.io import wavfile

# libsndfile writes a PEAK chunk, which scipy skips with a warning.
warnings.filterwarnings("ignore", category=wavfile.WavFileWarning)

# The second stage's two forms and the oversampling factors, as parameter settings.
OVERSAMPLING = {1: "0", 2: "0.5", 4: "1"}


def form(cheap, factor):
    """Settings of the cheap second stage (CPU 1) or the circuit (CPU 0) at an oversampling factor."""
    return ["CPU=%s" % ("1" if cheap else "0"), "Oversampling=" + OVERSAMPLING[factor]]


class RenderError(RuntimeError):
    pass


class Renderer:
    """Runs the offline host (and the probe) on signals held in numpy arrays, `jobs` at once."""

    def __init__(self, host, plugin, probe, rate_probe, work, jobs):
        for path in (host, plugin, probe, rate_probe):
            if not os.path.exists(path):
                raise RenderError("%s is missing: build the project first (cmake --build build)" % path)
        self.host, self.plugin, self.probe, self.rate_probe, self.work = host, plugin, probe, rate_probe, work
        self.jobs = max(1, jobs)
        self.count = itertools.count()
        self.lock = threading.Lock()
        self.renders = 0
        os.makedirs(work, exist_ok=True)

    def _name(self, stem):
        with self.lock:
            return os.path.join(self.work, "%s-%d.wav" % (stem, next(self.count)))

    @staticmethod
    def write(path, x, rate):
        wavfile.write(path, rate, np.asarray(x, dtype=np.float32))

    @staticmethod
    def read(path):
        rate, y = wavfile.read(path)
        return rate, np.asarray(y, dtype=np.float64)

    def _run(self, command):
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if done.returncode != 0:
            raise RenderError("%s failed (%d): %s" % (" ".join(command), done.returncode, done.stdout.strip()))
        return done.stdout

    def render(self, x, rate, settings=(), moves=(), block=None):
        """The plug-in's two outputs (frames x 2) for the mono input x at `rate`, with
        `settings` ("Name=value", before resume) and `moves` ((frame, name, value))."""
        source = self._name("in")
        self.write(source, x, rate)
        try:
            return self.render_file(source, settings, moves, block)
        finally:
            os.remove(source)

    def render_file(self, source, settings=(), moves=(), block=None):
        """The same for the audio file `source`."""
        target = self._name("out")
        command = [self.host, "-q"] + (["-b", str(block)] if block else [])
        command += [self.plugin, source, target] + list(settings)
        command += ["@%d:%s=%s" % (frame, name, value) for frame, name, value in moves]
        try:
            self._run(command)
            _, y = self.read(target)
        finally:
            if os.path.exists(target):
                os.remove(target)
        with self.lock:
            self.renders += 1
        return y

    def grid(self, source, settings=()):
        """The probe's grid voltages of channel 0 for the file `source`: per running form
        ("cheap", "circuit") the mean, lowest and highest voltage."""
        out = self._run([self.probe, source] + list(settings))
        found = {}
        for line in out.splitlines():
            name, mean, low, high, _ = line.split()
            found[name] = (float(mean), float(low), float(high))
        return found

    def rate_changers(self):
        """The rate probe's rejection at 0.6 of the host rate in dB, by (element, factor, rate):
        (now, before)."""
        found = {}
        for line in self._run([self.rate_probe]).splitlines():
            name, factor, rate, now, before = line.split()
            found[(name, int(factor), int(float(rate)))] = (float(now), float(before))
        return found

    def map(self, function, items):
        """function(item) for every item, `jobs` at a time, in order."""
        items = list(items)
        if self.jobs == 1:
            return [function(i) for i in items]
        with ThreadPoolExecutor(self.jobs) as pool:
            return list(pool.map(function, items))
