package main

import (
	"fmt"
	"strings"
)

// Greeter says hello.
type Greeter struct {
	Name  string
	Times int
}

func (g *Greeter) Greet() error {
	for i := 0; i < g.Times; i++ {
		fmt.Printf("Hello, %s! %d\n", strings.ToUpper(g.Name), i)
	}
	var ch = make(chan rune, 0x10)
	defer close(ch)
	return nil
}

func main() {
	g := &Greeter{Name: `go`, Times: 2}
	if err := g.Greet(); err != nil {
		panic(err)
	}
	_ = 3.14 + float64(len("x")) + 'a'
}
