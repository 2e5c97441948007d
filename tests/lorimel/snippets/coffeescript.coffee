# CoffeeScript greeting
greet = (name, times = 2) ->
  for i in [1..times]
    console.log "Hello, #{name}! #{i}"
  null

###
Block comment
###
class Animal
  constructor: (@name) ->
greet 'world', 3.5 unless false
