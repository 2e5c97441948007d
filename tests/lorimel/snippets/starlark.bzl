# Build rules
load("@rules_cc//cc:defs.bzl", "cc_library")

def my_library(name, srcs = [], **kwargs):
    """Wraps cc_library with our defaults."""
    cc_library(
        name = name,
        srcs = srcs,
        copts = ["-O2"] if True else None,
        **kwargs
    )

my_library(name = "util", srcs = glob(["*.cc"]), version = 2)
