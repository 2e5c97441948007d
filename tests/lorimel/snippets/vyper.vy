# A simple counter contract
count: public(uint256)
owner: address

@external
def __init__():
    self.owner = msg.sender
    self.count = 0

@external
def increment(step: uint256):
    assert msg.sender == self.owner, "not owner"
    self.count += step
