# Build rules
CC ?= gcc
CFLAGS := -O2 -Wall
SRCS = $(wildcard src/*.c)

.PHONY: all clean

all: app

app: $(SRCS)
	$(CC) $(CFLAGS) -o $@ $^

clean:
	rm -f app *.o
