package com.example

import kotlin.math.max

/** A user record. */
data class User(val id: Int, val name: String?)

// Greets every user
fun greet(users: List<User>): String {
    val names = users.mapNotNull { it.name }
    for (n in names) println("Hi, $n! ${n.length} chars\n")
    return when (users.size) {
        0 -> "nobody"
        else -> "total: ${max(users.size, 1)}"
    }
}

val ratio = 0.5f + 0x1F + 10L
val c = 'x'
