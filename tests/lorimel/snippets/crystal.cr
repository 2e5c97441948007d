# Inventory service: loads items and prints a report.
require "json"
require "./models/*"

@[Link("sqlite3")]
lib LibSQLite
  fun version = sqlite3_libversion : UInt8*
end

module Inventory
  VERSION   = "1.4.0"
  MAX_ITEMS = 10_000_i64

  enum Status
    Active
    Archived
  end

  class Item
    include JSON::Serializable
    include Comparable(Item)

    property name : String
    property price : Float64 = 0.0
    getter tags = [] of String
    @@created = 0

    def initialize(@name : String, @price = 1.5e2_f64, *, @status = Status::Active)
      @@created += 1
    end

    def <=>(other : Item) : Int32
      price <=> other.price
    end

    def self.created
      @@created
    end

    def label(width = 20) : String
      text = "#{name.ljust(width)} #{"%.2f" % price} (#{tags.join(", ")})"
      text += " [archived]" unless @status.active?
      text
    end
  end

  macro define_flag(name, default = false)
    @{{name.id}} : Bool = {{default}}

    def {{name.id}}? : Bool
      @{{name.id}}
    end
  end

  def self.load(path : String) : Array(Item)
    items = Array(Item).from_json(File.read(path))
    raise ArgumentError.new("too many items") if items.size > MAX_ITEMS
    items.sort!.select { |item| item.price >= 0 && !item.name.empty? }
  rescue ex : File::NotFoundError
    STDERR.puts "missing #{path}: #{ex.message}"
    [] of Item
  end

  def self.report(items : Array(Item), io : IO = STDOUT) : Nil
    total = items.sum(&.price)
    average = items.empty? ? 0 : total / items.size
    io << <<-HEADER << '\n'
      Inventory #{VERSION} (#{Time.utc.year})
        #{items.size} items, average #{average.round(2)}
      HEADER
    items.each_with_index do |item, i|
      io.printf("%3d. %s\n", i + 1, item.label)
    end
    codes = %w(A-1 B-2 C-3)
    kinds = %i[tool part]
    io.puts codes.join(' '), kinds, :done, $~
    io.puts `git rev-parse --short HEAD`.strip if File.exists?(".git")
    pattern = /^(?<sku>[A-Z]{2})-\d+$/i
    {% if flag?(:debug) %}
      io.puts "#{__FILE__}:#{__LINE__} #{pattern.source}"
    {% end %}
    if "AB-12" =~ pattern
      io.puts $1, $~["sku"]?
    end
  end
end

items = Inventory.load(ARGV[0]? || "items.json")
Inventory.report(items)
exit items.any? ? 0 : 1
