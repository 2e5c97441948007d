// Hello actor
actor Main
  new create(env: Env) =>
    let count: U32 = 3
    var i: U32 = 0
    while i < count do
      env.out.print("Hello " + i.string())
      i = i + 1
    end
    if true then env.out.print("done 1.5") end
