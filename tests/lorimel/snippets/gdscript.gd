extends Node2D
# A moving player
class_name Player

@export var speed: float = 200.0
var health := 3

func _process(delta: float) -> void:
    if health > 0:
        position.x += speed * delta
    print("health: ", health, " ", $Sprite2D.name)
