using System;
using System.Collections.Generic;

namespace Demo
{
    /// <summary>Greets people.</summary>
    [Serializable]
    public sealed class Greeter
    {
        private readonly List<string> _names = new();
        public int Count => _names.Count;

        public async Task<string> GreetAsync(string name, int times = 2)
        {
            #region body
            var path = @"C:\temp\log.txt";
            for (var i = 0; i < times; i++)
                Console.WriteLine($"Hello, {name}! #{i:D2}\n");
            #endregion
            return name ?? "anon"; // fallback
        }
    }
}
