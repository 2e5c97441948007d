# Checkout behaviour
@shop
Feature: Checkout
  Scenario Outline: Pay for an order
    Given a cart with <count> items
    When I pay "4.50" euros
    Then the order is confirmed
    Examples:
      | count |
      | 1     |
      | 3     |
