#!/usr/bin/env ruby
# A simple account
require 'json'

module Bank
  class Account
    attr_reader :balance
    @@count = 0

    def initialize(owner, balance = 0.0)
      @owner = owner
      @balance = balance
      @@count += 1
    end

    def deposit!(amount)
      raise ArgumentError, "bad amount: #{amount}\n" unless amount.positive?
      @balance += amount
      self
    end
  end
end

acct = Bank::Account.new("ada", 10)
puts acct.deposit!(5).balance if acct =~ /ad+a/i
opts = { verbose: true, level: :debug, list: %w[a b c] }
