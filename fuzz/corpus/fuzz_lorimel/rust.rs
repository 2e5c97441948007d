	//! A tiny inventory.
use std::collections::HashMap;

/// One stock entry.
#[derive(Debug, Clone)]
pub struct Item {
    name: String,
    count: u32,
}

impl Item {
    pub fn new(name: &str) -> Self {
        Self { name: name.to_string(), count: 0 }
    }
}

fn main() -> Result<(), Box<dyn std::error::Error>> {
    let mut stock: HashMap<String, Item> = HashMap::new();
    let raw = r#"a "raw" string"#;
    /* block /* nested */ comment */
    for i in 0..10u8 {
        stock.insert(format!("item-{}\n", i), Item::new("x"));
    }
    'outer: loop { break 'outer; }
    println!("{} {:?} {}", stock.len(), Some(1.5e3), raw);
    Ok(())
}
