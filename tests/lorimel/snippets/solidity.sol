// SPDX-License-Identifier: MIT
pragma solidity ^0.8.20;

/// @title A simple vault
contract Vault {
    mapping(address => uint256) public balances;
    event Deposited(address indexed who, uint256 amount);

    function deposit() external payable {
        require(msg.value > 0, "nothing sent");
        balances[msg.sender] += msg.value;
        emit Deposited(msg.sender, msg.value);
    }

    function total() public view returns (uint256) {
        return address(this).balance * 1 ether / 1e18;
    }
}
