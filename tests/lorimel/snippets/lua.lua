-- Simple class with a metatable
local Stack = {}
Stack.__index = Stack

--[[ Creates a new
     empty stack ]]
function Stack.new()
  return setmetatable({ items = {}, size = 0 }, Stack)
end

function Stack:push(v)
  self.size = self.size + 1
  self.items[self.size] = v
end

local s = Stack.new()
for i = 1, 10 do s:push(i * 2.5) end
print("size: " .. s.size, 'ok\n', #s.items ~= 0, nil, 0xFF)
