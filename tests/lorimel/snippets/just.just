# Common tasks
set shell := ["bash", "-c"]

version := "1.2.0"

# Build the project
build target="release":
    cargo build --{{target}}

test: build
    cargo test -- --test-threads 4

alias b := build
