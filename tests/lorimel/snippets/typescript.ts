import type { Request } from "express";

export interface User {
  readonly id: number;
  name?: string;
}

@Injectable()
export class UserService<T extends User> implements Service {
  private cache = new Map<number, T>();

  constructor(private readonly db: Database) {}

  async find(id: number): Promise<T | undefined> {
    // look in the cache first
    const hit = this.cache.get(id);
    return hit ?? (await this.db.query<T>(`SELECT * FROM users WHERE id = ${id}`));
  }
}

type Maybe<T> = T | null;
enum Color { Red = 1, Green = 0x2 }
