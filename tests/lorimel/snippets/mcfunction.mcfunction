# Reward nearby players
execute as @a[distance=..10] at @s run give @s minecraft:diamond 1
scoreboard players add @a points 5
tellraw @a {"text":"Rewards given","color":"gold"}
tp @p ~ ~1.5 ~
